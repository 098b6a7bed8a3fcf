#include "import/text_functions.h"

namespace lodestave {

bool ListContains(const QStringList& list, const QString& text) {
    const QString wanted = text.toLower();
    for (const QString& entry : list) {
        if (entry.toLower() == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace lodestave
