// The same check compiled as C++.
#include "contract_header_check.c"
