// The Debian package as a user gets it: its files and what the checkers say of them, then both
// programs run from the package extracted into a temporary root, as an installed copy (a folder
// the user cannot write) and as a portable one, with HOME and the XDG folders in a temporary
// folder. `make package-test` builds the package and runs this with DZ_PACKAGE_FILE naming it.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltPaths.h"
#include "VltTables.h"
#include "ZipBuilder.h"

#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>
#include <grp.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vlt;
using VltTest::ReadFile;
using VltTest::WriteFile;

namespace {

// The account an installed program is tried under when the test runs as root.
constexpr uid_t NobodyId = 65534;
const QString AppId = QStringLiteral(DZ_APP_ID);
const QString ClosePluginDir = QStringLiteral(DZ_CLOSE_PLUGIN_DIR);

struct TRun
{
    int Status = -1; // -1: did not start or did not end by itself
    QByteArray Out;
    QByteArray Err;
};

QString Q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Every file and folder below `root` with its size and modification time, to see that nothing
// was written there.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        entries[entry.path().lexically_relative(root).string()]
            = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return entries;
}

// One day of EUR/USD around 01:00, as the service writes it.
std::string DayArchive(double day)
{
    const std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n"
                             "EURUSD,20110103,005900,1.3341,1.3343,1.3340,1.3342\r\n"
                             "EURUSD,20110103,010000,1.3345,1.3347,1.3344,1.3346\r\n"
                             "EURUSD,20110103,010100,1.3346,1.3348,1.3345,1.3347\r\n";
    return VltTest::MakeZip({ { FormatDdMmYy(day) + ".txt", text } });
}
const std::string Jan3HourCsv = "EURUSD,20110103,010000,1.3345,1.3347,1.3344,1.3346\r\n";

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class VltPackageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void packageHoldsItsFiles();
    void dependenciesComeFromTheLibraries();
    void lintianFindsNoError();
    void desktopEntryAndMetainfoValidate();
    void manPagesRender_data();
    void manPagesRender();
    void manPageDocumentsEveryOption();
    void completionOffersValues_data();
    void completionOffersValues();
    void completionOffersEveryOption();
    void installedCliReadsXdgSettings_data();
    void installedCliReadsXdgSettings();
    void installedWindowSavesOnCloseWhereCliReads();
    void portableCopyKeepsFilesBesideIt();

private:
    // Runs `program` as the test's user; `window` loads the plugin that presses 閉じる(X).
    TRun Run(const std::filesystem::path& program, const QStringList& arguments, bool xdgSet = true, bool window = false);
    // A run of the tool for 2011-01-03 against a loopback service that has the day.
    TRun FetchJan3(const std::filesystem::path& cli, const QStringList& arguments, bool xdgSet = true);
    TRun RunTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {});
    QStringList Complete(const QStringList& words);
    QStringList HelpOptions();
    // Makes a folder that belongs to the user the programs run as.
    void MakeUserDir(const std::filesystem::path& dir);
    std::filesystem::path ConfigDir(bool xdgSet) const { return xdgSet ? FXdg / "config" : FHome / ".config"; }
    std::filesystem::path CacheDir(bool xdgSet) const { return xdgSet ? FXdg / "cache" : FHome / ".cache"; }

    QString FPackage;
    std::optional<QTemporaryDir> FRoot;
    std::filesystem::path FSys;  // the extracted package
    std::filesystem::path FHome; // HOME, fresh for each test
    std::filesystem::path FXdg;  // the XDG folders when they are set
    bool FAsNobody = false;
};

void VltPackageTest::initTestCase()
{
    FPackage = qEnvironmentVariable("DZ_PACKAGE_FILE");
    if (FPackage.isEmpty())
        QSKIP("DZ_PACKAGE_FILE names no package; `make package-test` builds one and runs this test");
    QVERIFY2(QFileInfo::exists(FPackage), qPrintable(FPackage));
    FRoot.emplace();
    QVERIFY(FRoot->isValid());
    const auto root = VltTest::PathOf(*FRoot);
    QCOMPARE(::chmod(root.c_str(), 0755), 0);
    FSys = root / "sys";
    const TRun extract = RunTool(QStringLiteral("dpkg-deb"), { QStringLiteral("-x"), FPackage, Q(FSys) });
    QVERIFY2(extract.Status == 0, extract.Err.constData());

    // The programs' folder must be one the user cannot write: root can write anywhere, so the
    // programs run as nobody then; anyone else gets a folder without write permission.
    FAsNobody = ::geteuid() == 0;
    if (!FAsNobody)
        QCOMPARE(::chmod((FSys / "usr" / "bin").c_str(), 0555), 0);
    // The plugin that presses the window's Close button, where that user can read it.
    std::filesystem::create_directories(root / "plugins" / "generic");
    std::filesystem::copy(ClosePluginDir.toStdString() + "/libdzclose.so", root / "plugins" / "generic" / "libdzclose.so");
}

void VltPackageTest::cleanupTestCase()
{
    if (!FSys.empty() && !FAsNobody)
        ::chmod((FSys / "usr" / "bin").c_str(), 0755);
}

void VltPackageTest::init()
{
    const auto root = VltTest::PathOf(*FRoot);
    FHome = root / "home";
    FXdg = root / "xdg";
    std::filesystem::remove_all(FHome);
    std::filesystem::remove_all(FXdg);
    for (const auto& dir : { FHome, FXdg, FXdg / "config", FXdg / "cache", FXdg / "data", FXdg / "runtime" })
        MakeUserDir(dir);
    QCOMPARE(::chmod((FXdg / "runtime").c_str(), 0700), 0);
}

void VltPackageTest::MakeUserDir(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    if (FAsNobody)
        QCOMPARE(::chown(dir.c_str(), NobodyId, NobodyId), 0);
}

TRun VltPackageTest::RunTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit)
        return { -1, {}, program.toUtf8() + " did not run: " + process.errorString().toUtf8() };
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

TRun VltPackageTest::Run(const std::filesystem::path& program, const QStringList& arguments, bool xdgSet, bool window)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith(QStringLiteral("XDG_")) || key.startsWith(QStringLiteral("QT_")))
            env.remove(key);
    env.insert(QStringLiteral("HOME"), Q(FHome));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Q(FXdg / "runtime"));
    if (xdgSet) {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Q(FXdg / "config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Q(FXdg / "cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Q(FXdg / "data"));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (window) {
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), FRoot->path() + QStringLiteral("/plugins"));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("dzclose"));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(Q(FHome));
    if (FAsNobody)
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
                ::_exit(126);
        });
    process.start(Q(program), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

TRun VltPackageTest::FetchJan3(const std::filesystem::path& cli, const QStringList& arguments, bool xdgSet)
{
    VltTest::TTestHttpServer server;
    const double day = EncodeDate(2011, 1, 3);
    server.SetAnswer(VltTest::ArchivePath(day), { 200, DayArchive(day), {} });
    return Run(cli,
        QStringList { QStringLiteral("--from"), QStringLiteral("2011-01-03"), QStringLiteral("--to"),
            QStringLiteral("2011-01-03"), QStringLiteral("--base-url"), QString::fromStdString(server.BaseUrl()) }
            + arguments,
        xdgSet);
}

// The completion's candidates for the command line `words`, the last word being completed.
QStringList VltPackageTest::Complete(const QStringList& words)
{
    const QString script = QStringLiteral(R"(source "$0" || exit 1
completion=$(complete -p dizevidezo-cli) || exit 1
completion=${completion#*-F }
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
"${completion%% *}" dizevidezo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}")");
    const TRun run = RunTool(QStringLiteral("bash"),
        QStringList { QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"), script,
            Q(FSys / "usr/share/bash-completion/completions/dizevidezo-cli") }
            + words);
    if (run.Status != 0)
        return { QStringLiteral("bash failed: ") + QString::fromUtf8(run.Err) };
    return QString::fromUtf8(run.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The options `dizevidezo-cli --help` lists, long forms.
QStringList VltPackageTest::HelpOptions()
{
    const TRun help = Run(FSys / "usr/bin/dizevidezo-cli", { QStringLiteral("--help") });
    QStringList options;
    const QRegularExpression option(QStringLiteral(R"(^\s+(?:-\w, )?(--[a-z][a-z-]*))"),
        QRegularExpression::MultilineOption);
    for (auto match = option.globalMatch(QString::fromUtf8(help.Out)); match.hasNext();)
        options << match.next().captured(1);
    options.removeDuplicates();
    return options;
}

void VltPackageTest::packageHoldsItsFiles()
{
    for (const char* file : { "usr/bin/dizevidezo", "usr/bin/dizevidezo-cli", "usr/share/applications/dizevidezo.desktop",
             "usr/share/icons/hicolor/scalable/apps/dizevidezo.svg", "usr/share/man/man1/dizevidezo.1.gz",
             "usr/share/man/man1/dizevidezo-cli.1.gz", "usr/share/bash-completion/completions/dizevidezo-cli",
             "usr/share/doc/dizevidezo/copyright", "usr/share/doc/dizevidezo/changelog.gz" })
        QVERIFY2(std::filesystem::is_regular_file(FSys / file), file);
    QVERIFY(std::filesystem::is_regular_file(FSys / "usr/share/metainfo" / (AppId.toStdString() + ".metainfo.xml")));
    for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        const QString png = QStringLiteral("%1/usr/share/icons/hicolor/%2x%2/apps/dizevidezo.png").arg(Q(FSys)).arg(size);
        QImageReader reader(png);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(size, size));
    }
}

void VltPackageTest::dependenciesComeFromTheLibraries()
{
    const TRun fields = RunTool(QStringLiteral("dpkg-deb"), { QStringLiteral("-f"), FPackage, QStringLiteral("Depends") });
    QCOMPARE(fields.Status, 0);
    const QString depends = QString::fromUtf8(fields.Out);
    // Versioned entries are what dpkg-shlibdeps writes for each library the programs link.
    for (const char* library : { "libc6", "libqt6core6", "libqt6widgets6", "libcurl4", "libzip4", "libdeflate0" })
        QVERIFY2(depends.contains(QStringLiteral("%1 (>= ").arg(QLatin1String(library))), qPrintable(depends));
    QVERIFY2(depends.contains(QStringLiteral("libqt6svg6")), qPrintable(depends));
}

void VltPackageTest::lintianFindsNoError()
{
    const TRun lintian = RunTool(QStringLiteral("lintian"),
        { QStringLiteral("--fail-on"), QStringLiteral("error"), QStringLiteral("--tag-display-limit"), QStringLiteral("0"), FPackage });
    QVERIFY2(lintian.Status == 0, (lintian.Out + lintian.Err).constData());
    QVERIFY2(!lintian.Out.contains("\nE: ") && !lintian.Out.startsWith("E: "), lintian.Out.constData());
}

void VltPackageTest::desktopEntryAndMetainfoValidate()
{
    const TRun desktop
        = RunTool(QStringLiteral("desktop-file-validate"), { Q(FSys / "usr/share/applications/dizevidezo.desktop") });
    QVERIFY2(desktop.Status == 0 && desktop.Out.isEmpty(), (desktop.Out + desktop.Err).constData());
    const TRun metainfo = RunTool(QStringLiteral("appstreamcli"),
        { QStringLiteral("validate"), QStringLiteral("--no-net"),
            Q(FSys / "usr/share/metainfo" / (AppId.toStdString() + ".metainfo.xml")) });
    QVERIFY2(metainfo.Status == 0, (metainfo.Out + metainfo.Err).constData());
}

void VltPackageTest::manPagesRender_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("header");
    QTest::newRow("dizevidezo(1)") << QStringLiteral("dizevidezo") << QStringLiteral("DIZEVIDEZO(1)");
    QTest::newRow("dizevidezo-cli(1)") << QStringLiteral("dizevidezo-cli") << QStringLiteral("DIZEVIDEZO-CLI(1)");
}

void VltPackageTest::manPagesRender()
{
    QFETCH(QString, page);
    QFETCH(QString, header);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const TRun man = RunTool(QStringLiteral("man"),
        { QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"), QStringLiteral("-l"),
            Q(FSys / "usr/share/man/man1") + QLatin1Char('/') + page + QStringLiteral(".1.gz") },
        env);
    QVERIFY2(man.Status == 0 && man.Err.isEmpty(), man.Err.constData());
    const QString text = QString::fromUtf8(man.Out);
    QVERIFY2(text.startsWith(header), qPrintable(text.left(200)));
    for (const QString& section : { QStringLiteral("\nNAME\n"), QStringLiteral("\nSYNOPSIS\n"),
             QStringLiteral("\nDESCRIPTION\n"), QStringLiteral("\nFILES\n"), QStringLiteral("\nSEE ALSO\n") })
        QVERIFY2(text.contains(section), qPrintable(section));
    QVERIFY(text.contains(QStringLiteral("dizevidezo/Varnolt.ini")));
}

void VltPackageTest::manPageDocumentsEveryOption()
{
    const QStringList options = HelpOptions();
    QVERIFY(options.contains(QStringLiteral("--timeframe")) && options.contains(QStringLiteral("--help")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("200"));
    const TRun man = RunTool(QStringLiteral("man"),
        { QStringLiteral("-E"), QStringLiteral("UTF-8"), QStringLiteral("-l"), Q(FSys / "usr/share/man/man1/dizevidezo-cli.1.gz") },
        env);
    QCOMPARE(man.Status, 0);
    const QString text = QString::fromUtf8(man.Out);
    // Each option heads an entry of its own: at the start of a line, perhaps after its short form.
    for (const QString& option : options) {
        const QRegularExpression entry(
            QStringLiteral(R"(^\s+(?:-\S+, )*)") + QRegularExpression::escape(option) + QStringLiteral(R"((?=[\s,=]|$))"),
            QRegularExpression::MultilineOption);
        QVERIFY2(entry.match(text).hasMatch(), qPrintable(option));
    }
}

void VltPackageTest::completionOffersValues_data()
{
    QStringList timeframes = VltTest::Strings({ "1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d" });
    for (const std::string_view name : ChartNames)
        timeframes << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QStringList pairsAfterEurUsd;
    for (const std::string_view code : PairCodes)
        if (code.starts_with("USD"))
            pairsAfterEurUsd << QStringLiteral("EURUSD,") + QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));

    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("--timeframe") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--timeframe"), QString() }
                                 << timeframes;
    QTest::newRow("--timeframe=") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--timeframe"), QStringLiteral("=") }
                                  << timeframes;
    QTest::newRow("--timeframe 1") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--timeframe"), QStringLiteral("1") }
                                   << timeframes.filter(QRegularExpression(QStringLiteral("^1")));
    QTest::newRow("--pairs after a comma")
        << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--pairs"), QStringLiteral("EURUSD,USD") } << pairsAfterEurUsd;
    QTest::newRow("--bars") << QStringList { QStringLiteral("dizevidezo-cli"), QStringLiteral("--from"), QStringLiteral("2011-01-03"),
        QStringLiteral("--bars"), QString() } << VltTest::Strings({ "thin", "ohlc" });
}

void VltPackageTest::completionOffersValues()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    QCOMPARE(Sorted(Complete(words)), Sorted(expected));
}

void VltPackageTest::completionOffersEveryOption()
{
    const QStringList offered = Complete({ QStringLiteral("dizevidezo-cli"), QStringLiteral("--") });
    const QStringList options = HelpOptions();
    QVERIFY(!options.isEmpty());
    for (const QString& option : options)
        QVERIFY2(offered.contains(option), qPrintable(option + QStringLiteral(" not in ") + offered.join(QLatin1Char(' '))));
}

void VltPackageTest::installedCliReadsXdgSettings_data()
{
    QTest::addColumn<bool>("xdgSet");
    QTest::newRow("XDG_CONFIG_HOME and XDG_CACHE_HOME set") << true;
    QTest::newRow("unset: ~/.config and ~/.cache") << false;
}

void VltPackageTest::installedCliReadsXdgSettings()
{
    QFETCH(bool, xdgSet);
    const auto settings = ConfigDir(xdgSet) / "dizevidezo" / "Varnolt.ini";
    MakeUserDir(settings.parent_path());
    WriteFile(settings, "[Env]\nEUR/USD=1\nChart=4\n");
    const auto before = Snapshot(FSys);
    const auto cli = FSys / "usr/bin/dizevidezo-cli";

    const TRun help = Run(cli, { QStringLiteral("--help") }, xdgSet);
    QCOMPARE(help.Status, 0);
    QVERIFY2(help.Out.contains(settings.string()), help.Out.constData());

    const TRun run = FetchJan3(cli, {}, xdgSet);
    QVERIFY2(run.Status == 0, run.Err.constData());
    // The pairs and the timeframe of the settings; the output folder is the installed default.
    const auto data = FHome / "Dizevidezo" / "Data";
    QCOMPARE(ReadFile(data / "1時間足" / "EURUSD.csv"), Jan3HourCsv);
    QVERIFY(std::filesystem::is_regular_file(data / "Zip" / "030111.zip"));
    // The run's scratch folder was in the cache folder and is gone.
    const auto scratch = CacheDir(xdgSet) / "dizevidezo" / "Temp";
    QVERIFY(std::filesystem::is_directory(scratch));
    QVERIFY(std::filesystem::is_empty(scratch));
    QCOMPARE(ReadFile(settings), std::string("[Env]\nEUR/USD=1\nChart=4\n"));
    QVERIFY(Snapshot(FSys) == before);
}

void VltPackageTest::installedWindowSavesOnCloseWhereCliReads()
{
    const auto before = Snapshot(FSys);
    const TRun window = Run(FSys / "usr/bin/dizevidezo", {}, true, true);
    QVERIFY2(window.Status == 0, window.Err.constData());
    const auto settings = FXdg / "config" / "dizevidezo" / "Varnolt.ini";
    const std::string ini = ReadFile(settings);
    QVERIFY2(ini.starts_with("[Env]\nAUD/JPY=0\n"), ini.c_str());
    QVERIFY2(ini.ends_with("URL=" + std::string(DefaultDataPageUrl) + "\nSaveDir=" + (FHome / "Dizevidezo" / "Data").string()
                 + "\nChart=0\n"),
        ini.c_str());
    QVERIFY(Snapshot(FSys) == before);

    // The tool takes its defaults from the file the window wrote: no pair is checked there.
    const TRun cli = Run(FSys / "usr/bin/dizevidezo-cli",
        { QStringLiteral("--from"), QStringLiteral("2011-01-03"), QStringLiteral("--to"), QStringLiteral("2011-01-03") });
    QCOMPARE(cli.Status, 2);
    QVERIFY2(cli.Err.contains(settings.string()), cli.Err.constData());
}

void VltPackageTest::portableCopyKeepsFilesBesideIt()
{
    const auto portable = FHome / "portable";
    MakeUserDir(portable);
    for (const char* program : { "dizevidezo", "dizevidezo-cli" }) {
        std::filesystem::copy(FSys / "usr/bin" / program, portable / program);
        if (FAsNobody)
            QCOMPARE(::chown((portable / program).c_str(), NobodyId, NobodyId), 0);
    }

    const TRun window = Run(portable / "dizevidezo", {}, true, true);
    QVERIFY2(window.Status == 0, window.Err.constData());
    QVERIFY(ReadFile(portable / "Varnolt.ini").ends_with("\nSaveDir=" + (portable / "Data").string() + "\nChart=0\n"));

    const TRun help = Run(portable / "dizevidezo-cli", { QStringLiteral("--help") });
    QVERIFY(help.Out.contains((portable / "Varnolt.ini").string()));
    const TRun run = FetchJan3(portable / "dizevidezo-cli",
        { QStringLiteral("--pairs"), QStringLiteral("EURUSD"), QStringLiteral("--timeframe"), QStringLiteral("1h") });
    QVERIFY2(run.Status == 0, run.Err.constData());
    QCOMPARE(ReadFile(portable / "Data" / "1時間足" / "EURUSD.csv"), Jan3HourCsv);
    QVERIFY(std::filesystem::is_directory(portable / "Temp"));
    // Nothing in the user's folders.
    QVERIFY(!std::filesystem::exists(FXdg / "config" / "dizevidezo"));
    QVERIFY(!std::filesystem::exists(FXdg / "cache" / "dizevidezo"));
    QVERIFY(!std::filesystem::exists(FHome / "Dizevidezo"));
}

QTEST_GUILESS_MAIN(VltPackageTest)
#include "VltPackageTest.moc"
