#include "db/table_catalogue.h"

namespace lodestave {

void FillTableList(QStringList& list, const ConnectionSettings& settings, const std::function<void()>& yield,
                   const ConnectionFactory& openConnection) {
    // Cleared before anything can fail, so a failure never leaves another database's names behind.
    list.clear();
    std::unique_ptr<Connection> connection = openConnection(settings);
    const std::vector<TableEntry> schema = connection->tables();
    for (const TableEntry& entry : schema) {
        if (entry.type == QLatin1String("TABLE")) {
            if (yield) {
                yield();
            }
            if (!entry.name.toUpper().contains(QLatin1String("SYS"))) {
                list.append(entry.name);
            }
        }
    }
    connection->close();
}

}  // namespace lodestave
