// SPDX-License-Identifier: MIT
// Build tool: renders the scalable icon into the fixed sizes of the hicolor icon theme,
// <out>/<N>x<N>/apps/<name>.png for each size N given.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>

// Renders one image file at each pixel size named on the command line and saves the results as PNG
// files under its base name. It stops at the first size that fails, leaving earlier icons in
// place; the exit status is 2 for missing arguments and 1 for a failure.
int main(int argc, char* argv[])
{
    // Has to be set before the application object is made; it lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: dz_icon_png ICON.svg OUTDIR SIZE...\n");
        return 2;
    }
    const QString name = QFileInfo(args[1]).completeBaseName();
    for (qsizetype i = 3; i < args.size(); ++i) {
        const int size = args[i].toInt();
        QImageReader reader(args[1]);
        // Set before reading, so the drawing is rendered at this size and not scaled afterwards.
        reader.setScaledSize(QSize(size, size));
        const QImage image = reader.read();
        const QString dir = args[2] + QStringLiteral("/%1x%1/apps").arg(size);
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (image.isNull() || !QDir().mkpath(dir) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "dz_icon_png: cannot render %s at %d px: %s\n", qPrintable(args[1]), size,
                qPrintable(reader.errorString()));
            return 1;
        }
    }
    return 0;
}
