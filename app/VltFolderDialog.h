// SPDX-License-Identifier: MIT
#pragma once
// The folder-selection dialog of the Browse button: an instruction line above a tree of the
// file system's folders. OK stays disabled on folders of removable, optical, network or RAM drives.

#include <QDialog>
#include <QString>

class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

namespace Vlt {

class TVltFolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TVltFolderDialog(QWidget* parent = nullptr);

    // Shown above the tree.
    void SetCaption(const QString& caption);
    // The folder selected when the dialog opens; the root when it names no folder.
    void SetSelectFolderName(const QString& path);
    // Runs the dialog modally; true when closed with OK.
    bool Execute();
    // The chosen folder: no trailing separator, except for the root itself.
    QString FolderName() const { return FFolderName; }
    // The folder selected in the tree now.
    QString SelectedFolder() const;
    // Selects a folder in the tree as a click would.
    void SelectFolder(const QString& path);

    QLabel* lblCaption;
    // Selects the user's home folder, as the desktop stands at the top of the shell's browser.
    QPushButton* btnHome;
    QTreeView* tvwFolders;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SelectionChanged();
    // Brings the selected folder into sight again once the tree has taken in a change: folders
    // filled in or sorted around it, or a new size.
    void KeepSelectionInView();

    QFileSystemModel* FModel;
    QString FSelectFolderName;
    QString FFolderName;
    bool FKeepInView = true; // until the user scrolls, clicks or types in the tree
    bool FScrollPending = false;
};

} // namespace Vlt
