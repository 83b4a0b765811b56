// The C++ header under the strict warnings a user's build may have; built as
// part of the suite so that it stays clean.
#include "NeluFTDAPI.hpp"

int nelu_header_strict_use(int pid) {
    nelu::Package p(pid);
    p.set(98, "IF2601", nelu::TextLimit::refuse);
    p.set(8, 1);
    p.set(261, static_cast<long long>(5));
    p.set(6, 'Y');
    p.set(21, 2.5);
    p.set(21, 2.5f);
    p.set(8, static_cast<short>(3));
    p.set(8, 3u);
    int n = 0;
    for (nelu::Field f : p) n += f.id();
    return n + p.get<int>(8).value_or(0) + static_cast<int>(p.text(98).size()) +
           static_cast<int>(p.get<double>(21).value_or(0.0)) +
           static_cast<int>(p.get<unsigned long long>(261).value_or(0));
}
