#pragma once
// Reading a query's rows into a list.
#include <optional>
#include <vector>

#include "store/sqlite_connection.h"

namespace zonvo {

// Keeps the rows `map` can read, in the database's order; a row it cannot read is left out. An
// error while stepping fails the whole list: a list cut short must never pass for the whole one.
template <class T, class Map>
DbResult<std::vector<T>> read_rows(Statement& stmt, Map map) {
    std::vector<T> out;
    while (true) {
        auto row = stmt.step();
        if (!row) return db_fail(row.error());
        if (!*row) return out;
        std::optional<T> item = map(stmt);
        if (item) out.push_back(std::move(*item));
    }
}

}  // namespace zonvo
