// Files of these sources built into the program (product/embed.cmake), so
// that a tool that runs without the sources applies the same rules.
#pragma once

#include <string>

namespace product {

// How messages name the built-in products/tavrel.product.
inline constexpr char kDescribedProductName[] = "products/tavrel.product";
std::string DescribedProductText();              // products/tavrel.product
std::string ContractHeaderTemplate();            // examples/include/tavrel_companion.h.in
std::string FormPropertiesTemplate();            // res/TEscortForm.props.in

// <text> for a C wide literal, characters outside ASCII as universal character names.
std::string CEscapedText(const std::string& text);

}  // namespace product
