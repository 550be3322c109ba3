// The rows of the file table: the base names of the listed files under one
// heading. Rows are added and removed in batches, so that a folder of a
// hundred thousand files is one model change, not one per file.
#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <vector>

namespace sonavel::gui {

class FileTableModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void set_heading(const QString& heading);
    void append_rows(const QStringList& names);
    // Positions in any order; each is removed once.
    void remove_rows(std::vector<int> positions);
    const QStringList& names() const { return names_; }

  private:
    QStringList names_;
    QString heading_;
};

}  // namespace sonavel::gui
