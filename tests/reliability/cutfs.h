// The file calls of the crash child, counted and cut off at a chosen one
// (see cutfs.cpp).
#pragma once

namespace cutfs {
// The operations on the database files so far.
long long operations();
}  // namespace cutfs
