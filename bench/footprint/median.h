/*
 * Takes its list by value, so sorting leaves the caller's order alone; empty gives 0.
 */
#pragma once
#include <algorithm>
#include <vector>

namespace zonvo::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace zonvo::bench
