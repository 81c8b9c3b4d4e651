// SPDX-License-Identifier: MIT
#include "VltFolderDialog.h"

#include "VltDrive.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace Vlt {

// Lets the user pick a folder from a tree and accepts it only on a fixed drive. Execute selects
// the starting folder, given beforehand, and runs the dialog; a change of the current row leads to
// SelectionChanged, which switches OK on or off, and OK stores the selection for FolderName. The
// tree fills in the background, so KeepSelectionInView scrolls back to the selection while
// FKeepInView is set. User input in the tree clears that flag; Execute and the home button set it
// again.
TVltFolderDialog::TVltFolderDialog(QWidget* parent)
    : QDialog(parent)
    , lblCaption(new QLabel(this))
    , btnHome(new QPushButton(this))
    , tvwFolders(new QTreeView(this))
    , btnOK(new QPushButton(QStringLiteral("OK"), this))
    , btnCancel(new QPushButton(QStringLiteral("キャンセル"), this))
    , FModel(new QFileSystemModel(this))
{
    setObjectName(QStringLiteral("FolderDialog"));
    setWindowTitle(QStringLiteral("フォルダーの参照"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    btnHome->setObjectName(QStringLiteral("btnHome"));
    tvwFolders->setObjectName(QStringLiteral("tvwFolders"));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    lblCaption->setWordWrap(true);

    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FModel->setReadOnly(true);
    FModel->setRootPath(QDir::rootPath());
    tvwFolders->setModel(FModel);
    // The root folder's parent is the invalid index, so the tree shows the root itself as its top
    // item and not just its children.
    tvwFolders->setRootIndex(FModel->index(QDir::rootPath()).parent());
    tvwFolders->setHeaderHidden(true);
    // Column 0 is the name; the model's other columns are hidden.
    for (int column = 1; column < FModel->columnCount(); ++column)
        tvwFolders->hideColumn(column);
    // setModel creates the selection model, so this connection has to come after it.
    connect(tvwFolders->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { SelectionChanged(); });
    // The model lists folders in the background, and the window system maps and sizes the window
    // in its own time: rows that arrive or are sorted above the selection push it down, a resize
    // moves it. Each of them brings it back, until the user takes over.
    connect(FModel, &QFileSystemModel::directoryLoaded, this, &TVltFolderDialog::KeepSelectionInView);
    connect(FModel, &QAbstractItemModel::rowsInserted, this, &TVltFolderDialog::KeepSelectionInView);
    connect(FModel, &QAbstractItemModel::rowsRemoved, this, &TVltFolderDialog::KeepSelectionInView);
    connect(FModel, &QAbstractItemModel::layoutChanged, this, &TVltFolderDialog::KeepSelectionInView);
    // Both need the filter: mouse, wheel and resize events arrive at the viewport, key presses at
    // the tree itself.
    tvwFolders->viewport()->installEventFilter(this);
    tvwFolders->installEventFilter(this);
    // Sent for the user's actions on the scroll bar, not when scrollTo moves it, so the dialog's
    // own scrolling leaves the flag alone.
    connect(tvwFolders->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { FKeepInView = false; });

    const QString home = QDir::homePath();
    btnHome->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    btnHome->setText(QDir::toNativeSeparators(home));
    btnHome->setFlat(true);
    btnHome->setAutoDefault(false);
    btnHome->setStyleSheet(QStringLiteral("text-align: left"));
    // `home` is captured by value because the lambda outlives this constructor.
    connect(btnHome, &QPushButton::clicked, this, [this, home] {
        FKeepInView = true;
        SelectFolder(home);
    });

    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        // Stored only on OK, so a cancelled dialog leaves the earlier folder name untouched.
        FFolderName = SelectedFolder();
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblCaption);
    layout->addWidget(btnHome);
    layout->addWidget(tvwFolders, 1);
    layout->addLayout(buttons);
    resize(320, 360);
    btnOK->setEnabled(false);
}

void TVltFolderDialog::SetCaption(const QString& caption)
{
    lblCaption->setText(caption);
}

void TVltFolderDialog::SetSelectFolderName(const QString& path)
{
    FSelectFolderName = path;
}

QString TVltFolderDialog::SelectedFolder() const
{
    const QModelIndex index = tvwFolders->currentIndex();
    // With nothing selected the result is empty, which SelectionChanged takes as a reason to
    // disable OK.
    if (!index.isValid())
        return {};
    return QDir::cleanPath(FModel->filePath(index));
}

void TVltFolderDialog::SelectFolder(const QString& path)
{
    const QModelIndex index = FModel->index(path);
    // A path the model does not know leaves the selection as it is.
    if (!index.isValid())
        return;
    tvwFolders->setCurrentIndex(index);
    tvwFolders->scrollTo(index, QAbstractItemView::PositionAtCenter);
    // Called directly because currentChanged is not sent when the folder was already the current
    // one.
    SelectionChanged();
}

void TVltFolderDialog::KeepSelectionInView()
{
    if (!FKeepInView || FScrollPending)
        return;
    // After the view has laid out what changed (a load is followed by a sort); many changes in a
    // row give one scroll.
    FScrollPending = true;
    QTimer::singleShot(0, this, [this] {
        FScrollPending = false;
        // Checked again, since the user may have taken over between the request and this timer.
        if (FKeepInView && tvwFolders->currentIndex().isValid())
            tvwFolders->scrollTo(tvwFolders->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
}

bool TVltFolderDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        FKeepInView = false;
        break;
    case QEvent::Resize:
        // Only the viewport's size decides what is visible; the tree's own resize event is
        // ignored.
        if (watched == tvwFolders->viewport())
            KeepSelectionInView();
        break;
    default:
        break;
    }
    // The filter only watches: the events still reach the tree.
    return QDialog::eventFilter(watched, event);
}

void TVltFolderDialog::SelectionChanged()
{
    const QString folder = SelectedFolder();
    // The empty test comes first, so the drive lookup gets only real paths.
    btnOK->setEnabled(!folder.isEmpty() && !IsUnsteadyDrive(DriveKindOf(folder.toStdString())));
}

bool TVltFolderDialog::Execute()
{
    FKeepInView = true;
    const QFileInfo info(FSelectFolderName);
    // An empty name, a file or a missing folder falls back to the root.
    SelectFolder(!FSelectFolderName.isEmpty() && info.isDir() ? info.absoluteFilePath() : QDir::rootPath());
    return exec() == QDialog::Accepted;
}

void TVltFolderDialog::showEvent(QShowEvent* event)
{
    // Half the free width and a third of the free height of the screen's work area.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // A 320 x 390 frame on a 1920 x 1040 area goes to x = 1600 / 2 = 800 and y = 650 / 3 =
        // 216.
        move((area.width() - frameGeometry().width()) / 2, (area.height() - frameGeometry().height()) / 3);
    }
    QDialog::showEvent(event);
    // The tree has its size only now.
    KeepSelectionInView();
}

} // namespace Vlt
