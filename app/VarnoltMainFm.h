// SPDX-License-Identifier: MIT
#pragma once
// The main window: every input of a run, the Start and Close buttons, and the Browse button with
// its folder dialog. It owns the settings object and the fetch engine.

#include "VltEngine.h"
#include "VltIniFile.h"
#include "VltPaths.h"

#include <QWidget>
#include <filesystem>
#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace Vlt {

class TVarnoltMainForm : public QWidget
{
    Q_OBJECT

public:
    // `iniFileName` is the settings file; the program's is the one beside the executable.
    explicit TVarnoltMainForm(QWidget* owner = nullptr, const std::filesystem::path& iniFileName = GetIniFileName());
    ~TVarnoltMainForm() override;

    QPushButton* btnStart;
    QTabWidget* PageControl1;
    QWidget* tabBase;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLineEdit* edtURL;
    QListWidget* FListView;
    QDateEdit* dtpStart;
    QDateEdit* dtpEnd;
    QLineEdit* edtSaveDir;
    QPushButton* btnRef;
    QComboBox* cmbChart;
    QPushButton* btnClose;

    void btnStartClick();
    void btnCloseClick();
    void btnRefClick();

    std::unique_ptr<TVltIniFile> IniFile;
    std::unique_ptr<TVarnoltEngine> Engine;

    // True when a run may start; otherwise it has shown the one message that says why.
    bool CheckInput();
    // Writes every setting from the controls; raises EIniFileError when the file cannot be written.
    void SaveSettings();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void LoadSettings();
    bool ProbeWrite(const QString& folder);

    bool FPlaced = false;
};

// Makes the layout's font family resolve to the Japanese font that is installed here.
void InstallFontSubstitution();

} // namespace Vlt
