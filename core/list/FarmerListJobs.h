#pragma once
// The two threads of FarmerList, as its three files (FarmerList.cpp,
// BackgroundSearch.cpp, AsideRead.cpp) see them. core/list only.
#include <atomic>
#include <thread>
#include <vector>

#include "core/list/FarmerList.h"

namespace list {

struct FarmerList::BackgroundSearch {
    std::thread thread;
    std::atomic<bool> dropped{false};
};

// The whole company's keys read on the list's second connection: what the
// list's connection counted when the read started, and the keys once read.
struct FarmerList::AsideRead {
    std::thread thread;
    KeysState state;
    std::vector<qint64> keys;
    bool ok = false;
};

}  // namespace list
