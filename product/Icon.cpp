// The application icon drawn for "generated": a 16-colour .ico with a 32x32
// and a 16x16 image, both rendered from one resolution-independent shape, so
// that the 16x16 image is drawn for its own grid rather than scaled down.
// Only the four colours differ between products.
#include "product/Product.h"

#include <algorithm>
#include <cmath>

namespace product {
namespace {

constexpr int kSubsamples = 4;  // per axis; fixed so that the output is the same on every run

// A rounded square on the unit square, with a small margin.
bool InsideTile(double x, double y) {
  const double lo = 0.03, hi = 0.97, radius = 0.20;
  const double cx = std::min(std::max(x, lo + radius), hi - radius);
  const double cy = std::min(std::max(y, lo + radius), hi - radius);
  return lo <= x && x <= hi && lo <= y && y <= hi && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// A "T" whose stem curls left into a hook at the bottom.
bool InsideGlyph(double x, double y) {
  if (0.20 <= x && x <= 0.80 && 0.18 <= y && y <= 0.32) return true;
  if (0.43 <= x && x <= 0.57 && 0.18 <= y && y <= 0.62) return true;
  // The lower half-ring; its right side lines up exactly with the stem.
  const double hx = 0.36, hy = 0.62;
  const double d2 = (x - hx) * (x - hx) + (y - hy) * (y - hy);
  return y >= hy && 0.07 * 0.07 <= d2 && d2 <= 0.21 * 0.21;
}

struct Pixel {
  std::uint8_t index;  // into the palette; 0 where transparent
  bool opaque;
};

// Rows top-down.
std::vector<std::vector<Pixel>> Render(int size) {
  constexpr int total = kSubsamples * kSubsamples;
  std::vector<std::vector<Pixel>> rows;
  for (int py = 0; py < size; ++py) {
    std::vector<Pixel> row;
    for (int px = 0; px < size; ++px) {
      int tile = 0, glyph = 0;
      for (int sy = 0; sy < kSubsamples; ++sy) {
        for (int sx = 0; sx < kSubsamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSubsamples) / size;
          const double y = (py + (sy + 0.5) / kSubsamples) / size;
          if (InsideTile(x, y)) {
            ++tile;
            glyph += InsideGlyph(x, y);
          }
        }
      }
      // The AND mask has one bit, so an edge pixel is either in or out.
      if (tile * 2 < total) {
        row.push_back({0, false});
      } else {
        // Ties to even, the one rounding the drawing has always used.
        const double blend = std::nearbyint(3.0 * glyph / tile);
        row.push_back({static_cast<std::uint8_t>(1 + blend), true});
      }
    }
    rows.push_back(row);
  }
  return rows;
}

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PadTo4(std::vector<std::uint8_t>& bits, std::size_t row_start) {
  while ((bits.size() - row_start) % 4) bits.push_back(0);
}

// BITMAPINFOHEADER, palette, XOR bitmap and AND mask, rows bottom-up.
std::vector<std::uint8_t> IconImage(int size, const std::array<std::uint32_t, 16>& palette) {
  const auto rows = Render(size);
  std::vector<std::uint8_t> xor_bits, and_bits;
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    std::size_t start = xor_bits.size();
    for (int i = 0; i < size; i += 2)
      xor_bits.push_back(static_cast<std::uint8_t>(((*row)[i].index << 4) | (*row)[i + 1].index));
    PadTo4(xor_bits, start);
    start = and_bits.size();
    and_bits.resize(start + size / 8);
    for (int i = 0; i < size; ++i)
      if (!(*row)[i].opaque) and_bits[start + i / 8] |= 0x80 >> (i % 8);
    PadTo4(and_bits, start);
  }
  std::vector<std::uint8_t> image;
  // The height is doubled: an icon bitmap stacks the XOR image and the AND mask.
  for (const std::uint32_t field : {40u, std::uint32_t(size), std::uint32_t(size * 2)}) Put(image, field, 4);
  Put(image, 1, 2);
  Put(image, 4, 2);
  Put(image, 0, 4);
  Put(image, static_cast<std::uint32_t>(xor_bits.size() + and_bits.size()), 4);
  for (int i = 0; i < 4; ++i) Put(image, 0, 4);
  for (const std::uint32_t rgb : palette) {
    image.push_back(static_cast<std::uint8_t>(rgb));
    image.push_back(static_cast<std::uint8_t>(rgb >> 8));
    image.push_back(static_cast<std::uint8_t>(rgb >> 16));
    image.push_back(0);
  }
  image.insert(image.end(), xor_bits.begin(), xor_bits.end());
  image.insert(image.end(), and_bits.begin(), and_bits.end());
  return image;
}

}  // namespace

std::vector<std::uint8_t> DrawIcon(const std::vector<std::string>& colours) {
  bool four_colours = colours.size() == 4;
  for (const std::string& colour : colours) four_colours = four_colours && IsColour(colour);
  if (!four_colours) throw ProductError{"an icon is drawn in four colours RRGGBB (tile, two blends, glyph)"};
  // Index 0 stays black: transparent pixels must have a zero XOR value.
  // 1 is the tile, 2 and 3 tile/glyph blends for smoother edges in 16
  // colours, 4 the glyph; the rest is unused.
  std::array<std::uint32_t, 16> palette{};
  for (std::size_t i = 0; i < 4; ++i)
    palette[i + 1] = static_cast<std::uint32_t>(std::stoul(colours[i], nullptr, 16));
  const int sizes[] = {32, 16};
  std::vector<std::vector<std::uint8_t>> images;
  for (const int size : sizes) images.push_back(IconImage(size, palette));
  std::vector<std::uint8_t> out;
  Put(out, 0, 2);
  Put(out, 1, 2);
  Put(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(sizes[i]));
    out.push_back(static_cast<std::uint8_t>(sizes[i]));
    out.push_back(16);
    out.push_back(0);
    Put(out, 1, 2);
    Put(out, 4, 2);
    Put(out, static_cast<std::uint32_t>(images[i].size()), 4);
    Put(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace product
