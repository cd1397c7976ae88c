// Exact sums of stock: quantities in the ledger's millionths and amounts in
// cents, both in 128 bits. One row may carry 1e12 units (1e18 millionths)
// and neither rows per document nor documents are counted, so 64 bits do not
// hold a sum, nor a cost layer's consumed part, nor an out merged at one price.
#pragma once

namespace tolva::services {

using Fixed = __int128;

// Millionths, half away from zero as the quantity reads in decimals.
Fixed ToMicro(double quantity);
// Cents, half away from zero.
Fixed ToCents(double amount);
double FromMicro(Fixed micro);
double FromCents(Fixed cents);

}  // namespace tolva::services
