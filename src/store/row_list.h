#pragma once
// Reading a query's rows into a list.
#include <optional>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "store/database.h"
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

// Opens the database, runs `sql` with at most one text parameter (?1) and reads its rows as above.
template <class T, class Map>
DbResult<std::vector<T>> query_rows(App& app, std::string_view sql, std::optional<std::string_view> parameter,
                                    Map map) {
    auto db = open_app_database(app);
    if (!db) return db_fail(db.error());
    auto stmt = db->prepare(sql);
    if (!stmt) return db_fail(stmt.error());
    if (parameter) {
        if (auto bound = stmt->bind_text(1, *parameter); !bound) return db_fail(bound.error());
    }
    return read_rows<T>(*stmt, map);
}

}  // namespace zonvo
