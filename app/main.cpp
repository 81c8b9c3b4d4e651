// SPDX-License-Identifier: MIT
#include "VarnoltMainFm.h"

#include <QApplication>
#include <QIcon>

// Starts Qt, shows the main window and runs the event loop. The font substitution follows the
// QApplication because it queries the font database.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dizevidezo"));
    QApplication::setApplicationVersion(QStringLiteral(DZ_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/dizevidezo.svg")));
    Vlt::InstallFontSubstitution();
    Vlt::TVarnoltMainForm window;
    window.show();
    return app.exec();
}
