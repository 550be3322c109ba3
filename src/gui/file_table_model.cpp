#include "gui/file_table_model.h"

#include <algorithm>
#include <functional>

namespace sonavel::gui {

int FileTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return names_[index.row()];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section != 0 || orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return heading_;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void FileTableModel::set_heading(const QString& heading) {
    heading_ = heading;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void FileTableModel::append_rows(const QStringList& names) {
    if (names.isEmpty()) return;
    const int first = static_cast<int>(names_.size());
    beginInsertRows({}, first, first + static_cast<int>(names.size()) - 1);
    names_.append(names);
    endInsertRows();
}

void FileTableModel::remove_rows(std::vector<int> positions) {
    std::sort(positions.begin(), positions.end(), std::greater<>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // From the highest position down, one run of neighbours at a time.
    for (std::size_t i = 0; i < positions.size();) {
        std::size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] - 1) ++j;
        const int last = positions[i];
        const int first = positions[j];
        if (first >= 0 && last < names_.size()) {
            beginRemoveRows({}, first, last);
            names_.remove(first, last - first + 1);
            endRemoveRows();
        }
        i = j + 1;
    }
}

}  // namespace sonavel::gui
