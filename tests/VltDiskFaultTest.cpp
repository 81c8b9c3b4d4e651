// SPDX-License-Identifier: MIT
// Whole fetch runs while the disk misbehaves: files and folders that turn unwritable part way,
// a settings file that goes away, a day file left by a stopped run, a file system that fills up.
// Each run must count every day, go on to the next day, and leave only whole days in the files.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltEngine.h"
#include "VltIniFile.h"
#include "VltTables.h"
#include "ZipBuilder.h"

#include <QtTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <unistd.h>

using namespace Vlt;
using VltTest::ArchivePath;
using VltTest::ReadFile;
using VltTest::WriteFile;

namespace {

constexpr int DayCount = 3;
constexpr int SmallDay = 3; // lines per pair in a day of the small runs

// The checked pairs in the order the engine writes them (AUDJPY, EURUSD, USDJPY), a pair that some
// tests check part way (EURJPY, which comes between the first two) and one that stays unchecked.
const std::vector<int> Checked = { 0, 7, 15 };
constexpr int LatePair = 6;
constexpr int Unchecked = 10;

const QString Downloading = QStringLiteral("ダウンロード中です");
const QString Extracting = QStringLiteral("解凍中です");

std::string Code(int pair)
{
    return std::string(PairCodes[static_cast<std::size_t>(pair)]);
}
std::string Tag(int day)
{
    return "day" + std::to_string(day);
}

// The lines of one pair on one day, as the CSV file holds them: every minute from 00:00.
std::string Block(int pair, const std::string& tag, int lines)
{
    std::string out;
    char line[96];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "%s,%s,%02d%02d00,1.3345,1.3347,1.3344,1.3346\r\n", Code(pair).c_str(),
            tag.c_str(), i / 60 % 24, i % 60);
        out += line;
    }
    return out;
}

std::string DayText(const std::string& tag, int lines)
{
    std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    for (int pair : { Checked[0], LatePair, Checked[1], Unchecked, Checked[2] })
        text += Block(pair, tag, lines);
    return text;
}

QString OutcomeName(TDayOutcome outcome)
{
    switch (outcome) {
    case TDayOutcome::Saved:
        return QStringLiteral("Saved");
    case TDayOutcome::NoArchive:
        return QStringLiteral("NoArchive");
    case TDayOutcome::DownloadFailed:
        return QStringLiteral("DownloadFailed");
    case TDayOutcome::NotZip:
        return QStringLiteral("NotZip");
    case TDayOutcome::NoDayFile:
        return QStringLiteral("NoDayFile");
    case TDayOutcome::SaveFailed:
        return QStringLiteral("SaveFailed");
    }
    return QStringLiteral("?");
}

struct TDayRecord
{
    TDayOutcome Outcome;
    std::string Detail;
};

// Records the days of a run; OnStage is called with the day's number (from 1) at every stage text.
class TFaultProgress : public IVltProgress
{
public:
    void SetMessageText(const QString& text) override
    {
        if (text == Downloading)
            ++FDay;
        if (OnStage)
            OnStage(FDay, text);
    }
    void SetMax(int) override { }
    void SetPosition(int) override { }
    void SetCountText(const QString& text) override { Counts << text; }
    void Show() override { }
    void Update() override { }
    void Close() override { ++Closed; }
    void DayFinished(double, TDayOutcome outcome, const std::string& detail) override
    {
        Days.push_back({ outcome, detail });
    }
    void Reset()
    {
        FDay = 0;
        Counts.clear();
        Closed = 0;
        Days.clear();
    }

    std::function<void(int day, const QString& stage)> OnStage;
    QStringList Counts;
    int Closed = 0;
    std::vector<TDayRecord> Days;

private:
    int FDay = 0;
};

} // namespace

class VltDiskFaultTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unwritableCsvFile_data();
    void unwritableCsvFile();
    void timeframeFolderTurnsReadOnly_data();
    void timeframeFolderTurnsReadOnly();
    void unwritableCacheFolder();
    void leftoverDayFile_data();
    void leftoverDayFile();
    void settingsFileGoesAway_data();
    void settingsFileGoesAway();
    void fileSystemFillsUp();

private:
    bool ImmutableFlagWorks();
    void Freeze(const std::filesystem::path& path);
    void ServeDays(int count);
    void RunDays(int count);
    std::string Csv(int pair) const { return ReadFile(FChart / (Code(pair) + ".csv")); }
    bool CsvExists(int pair) const { return std::filesystem::exists(FChart / (Code(pair) + ".csv")); }
    static std::string Expected(int pair, const std::vector<int>& days);
    QStringList Outcomes() const;
    QStringList CacheNames() const;

    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FRoot;
    std::filesystem::path FData;
    std::filesystem::path FChart;
    std::filesystem::path FCache;
    std::filesystem::path FTemp;
    std::unique_ptr<VltTest::TTestHttpServer> FServer;
    std::unique_ptr<TVltIniFile> FIni;
    std::unique_ptr<TVarnoltEngine> FEngine;
    TFaultProgress* FProgress = nullptr;
    std::vector<std::unique_ptr<VltTest::TImmutable>> FFrozen;
    bool FFrozeAll = true;
    std::unique_ptr<VltTest::TSmallFileSystem> FSmallFs;
    const double FStart = EncodeDate(2011, 1, 3) + PickerTimeOfDay;
};

void VltDiskFaultTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
    FRoot = VltTest::PathOf(*FDir);
    FData = FRoot / "Data";
    FChart = FData / std::string(ChartNames[0]);
    FCache = FData / "Zip";
    FTemp = FRoot / "Temp";
    FServer = std::make_unique<VltTest::TTestHttpServer>();
    FIni = std::make_unique<TVltIniFile>(FRoot / "Varnolt.ini");
    for (int pair : Checked)
        FIni->WriteBool(SettingsSection, PairNames[static_cast<std::size_t>(pair)], true);
    auto progress = std::make_unique<TFaultProgress>();
    FProgress = progress.get();
    FEngine = std::make_unique<TVarnoltEngine>(nullptr, std::move(progress));
    FEngine->BaseUrl = FServer->BaseUrl();
    FEngine->ScratchDir = FTemp;
    FEngine->SaveDir = FData.string();
    FEngine->Settings = FIni.get();
    FEngine->ChartIndex = 0;
    FEngine->StartDate = FStart;
    FEngine->Http->Limits.StallTimeout = std::chrono::milliseconds(300);
    FFrozeAll = true;
}

// Flags are released and the file system unmounted before the folder goes, whatever the test did.
void VltDiskFaultTest::cleanup()
{
    FEngine.reset();
    FFrozen.clear();
    FSmallFs.reset();
    FServer.reset();
    FIni.reset();
    FDir.reset();
}

bool VltDiskFaultTest::ImmutableFlagWorks()
{
    const auto probe = FRoot / "probe";
    WriteFile(probe, "x");
    const bool works = VltTest::TImmutable(probe).Active();
    std::filesystem::remove(probe);
    return works;
}

void VltDiskFaultTest::Freeze(const std::filesystem::path& path)
{
    FFrozen.push_back(std::make_unique<VltTest::TImmutable>(path));
    FFrozeAll = FFrozeAll && FFrozen.back()->Active();
}

void VltDiskFaultTest::ServeDays(int count)
{
    for (int day = 1; day <= count; ++day) {
        const double date = FStart + day - 1;
        FServer->SetAnswer(ArchivePath(date),
            { 200, VltTest::MakeZip({ { FormatDdMmYy(date) + ".txt", DayText(Tag(day), SmallDay) } }), {} });
    }
}

void VltDiskFaultTest::RunDays(int count)
{
    FEngine->EndDate = FStart + count;
    FEngine->Execute();
}

std::string VltDiskFaultTest::Expected(int pair, const std::vector<int>& days)
{
    std::string out;
    for (int day : days)
        out += Block(pair, Tag(day), SmallDay);
    return out;
}

QStringList VltDiskFaultTest::Outcomes() const
{
    QStringList names;
    for (const TDayRecord& day : FProgress->Days)
        names << OutcomeName(day.Outcome);
    return names;
}

QStringList VltDiskFaultTest::CacheNames() const
{
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(FCache))
        names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
}

void VltDiskFaultTest::unwritableCsvFile_data()
{
    QTest::addColumn<int>("failing"); // position in Checked
    QTest::addColumn<int>("fromDay"); // the first day whose append fails; 1: the file is frozen before the run
    QTest::newRow("first pair, before the run") << 0 << 1;
    QTest::newRow("middle pair, from day 2") << 1 << 2;
    QTest::newRow("last pair, from day 3") << 2 << 3;
}

// An immutable CSV file: from then on its pair and the pairs after it get nothing, the pairs before
// it get every day; those days count as failed saves and the run goes on to the end. A file frozen
// before the run cannot be cleared either and keeps its old lines.
void VltDiskFaultTest::unwritableCsvFile()
{
    QFETCH(int, failing);
    QFETCH(int, fromDay);
    if (!ImmutableFlagWorks())
        QSKIP("the immutable flag cannot be set here (file system or privileges)");
    ServeDays(DayCount);
    const int pair = Checked[static_cast<std::size_t>(failing)];
    const auto file = FChart / (Code(pair) + ".csv");
    std::string old;
    if (fromDay == 1) {
        std::filesystem::create_directories(FChart);
        old = "old\r\n";
        WriteFile(file, old);
        Freeze(file);
    }
    FProgress->OnStage = [this, file, fromDay](int day, const QString& stage) {
        if (fromDay > 1 && day == fromDay && stage == Downloading)
            Freeze(file);
    };
    RunDays(DayCount);
    QVERIFY(FFrozeAll);

    QCOMPARE(FProgress->Counts.last(), QStringLiteral("3/3"));
    QStringList outcomes;
    for (int day = 1; day <= DayCount; ++day)
        outcomes << (day < fromDay ? QStringLiteral("Saved") : QStringLiteral("SaveFailed"));
    QCOMPARE(Outcomes(), outcomes);
    QVERIFY2(FProgress->Days.back().Detail.find(Code(pair) + ".csv") != std::string::npos,
        FProgress->Days.back().Detail.c_str());
    for (int i = 0; i < int(Checked.size()); ++i) {
        std::vector<int> days;
        for (int day = 1; day <= DayCount; ++day)
            if (i < failing || day < fromDay)
                days.push_back(day);
        QCOMPARE(Csv(Checked[static_cast<std::size_t>(i)]),
            (i == failing ? old : std::string()) + Expected(Checked[static_cast<std::size_t>(i)], days));
    }
    QVERIFY(!CsvExists(Unchecked));
    QVERIFY(std::filesystem::is_empty(FTemp));
}

void VltDiskFaultTest::timeframeFolderTurnsReadOnly_data()
{
    QTest::addColumn<bool>("latePair");
    QTest::newRow("every file already there") << false;
    QTest::newRow("a pair checked from day 2 needs a new file") << true;
}

// The timeframe folder turns immutable when day 2 starts. The files in it can still grow, so the
// run goes on as before; only a file that would have to be made fails, and with it the pairs after
// it on those days. Day 1's lines stay as they were.
void VltDiskFaultTest::timeframeFolderTurnsReadOnly()
{
    QFETCH(bool, latePair);
    if (!ImmutableFlagWorks())
        QSKIP("the immutable flag cannot be set here (file system or privileges)");
    ServeDays(DayCount);
    FProgress->OnStage = [this, latePair](int day, const QString& stage) {
        if (day != 2 || stage != Downloading)
            return;
        Freeze(FChart);
        if (latePair)
            FIni->WriteBool(SettingsSection, PairNames[LatePair], true);
    };
    RunDays(DayCount);
    QVERIFY(FFrozeAll);

    QCOMPARE(FProgress->Counts.last(), QStringLiteral("3/3"));
    const QString later = latePair ? QStringLiteral("SaveFailed") : QStringLiteral("Saved");
    QCOMPARE(Outcomes(), QStringList({ QStringLiteral("Saved"), later, later }));
    const std::vector<int> afterLate = latePair ? std::vector<int> { 1 } : std::vector<int> { 1, 2, 3 };
    QCOMPARE(Csv(Checked[0]), Expected(Checked[0], { 1, 2, 3 }));
    QCOMPARE(Csv(Checked[1]), Expected(Checked[1], afterLate));
    QCOMPARE(Csv(Checked[2]), Expected(Checked[2], afterLate));
    QVERIFY(!CsvExists(LatePair));
}

// The cache folder is immutable for day 1: storing the archive raises, the day is skipped with
// nothing left behind in the cache, and once the folder is writable again the next days are saved.
void VltDiskFaultTest::unwritableCacheFolder()
{
    if (!ImmutableFlagWorks())
        QSKIP("the immutable flag cannot be set here (file system or privileges)");
    ServeDays(DayCount);
    std::filesystem::create_directories(FCache);
    Freeze(FCache);
    QVERIFY(FFrozeAll);
    FProgress->OnStage = [this](int day, const QString& stage) {
        if (day == 2 && stage == Downloading)
            FFrozen.clear();
    };
    RunDays(DayCount);

    QCOMPARE(
        Outcomes(), QStringList({ QStringLiteral("SaveFailed"), QStringLiteral("Saved"), QStringLiteral("Saved") }));
    QVERIFY2(
        FProgress->Days.front().Detail.find("030111.zip") != std::string::npos, FProgress->Days.front().Detail.c_str());
    QCOMPARE(FServer->Requests(), 3);
    QCOMPARE(CacheNames(), QStringList({ QStringLiteral("040111.zip"), QStringLiteral("050111.zip") }));
    for (int pair : Checked)
        QCOMPARE(Csv(pair), Expected(pair, { 2, 3 }));
    QVERIFY(std::filesystem::is_empty(FTemp));
}

void VltDiskFaultTest::leftoverDayFile_data()
{
    QTest::addColumn<bool>("changed");
    QTest::newRow("as the stopped run left it") << false;
    QTest::newRow("not what the archive holds") << true;
}

// A run stopped after day 2 was extracted leaves nothing in the scratch folder. A 040111.txt found
// there (an older version's leftover, or another day's archive's stray entry) is never read: the
// day's text comes from its own archive, and the file goes.
void VltDiskFaultTest::leftoverDayFile()
{
    QFETCH(bool, changed);
    ServeDays(DayCount);
    FProgress->OnStage = [this](int day, const QString& stage) {
        if (day == 2 && stage == Extracting)
            QCoreApplication::postEvent(FEngine.get(), new QEvent(WM_VLT_ABORT));
    };
    RunDays(DayCount);
    const auto leftover = FTemp / "040111.txt";
    QVERIFY(FEngine->Aborted);
    QVERIFY(!std::filesystem::exists(leftover));
    WriteFile(leftover, DayText(changed ? "left" : Tag(2), SmallDay));

    FProgress->OnStage = nullptr;
    FProgress->Reset();
    RunDays(DayCount);
    QCOMPARE(Outcomes(), QStringList({ QStringLiteral("Saved"), QStringLiteral("Saved"), QStringLiteral("Saved") }));
    for (int pair : Checked)
        QCOMPARE(
            Csv(pair), Block(pair, Tag(1), SmallDay) + Block(pair, Tag(2), SmallDay) + Block(pair, Tag(3), SmallDay));
    QVERIFY(std::filesystem::is_empty(FTemp));
    QCOMPARE(FServer->Requests(), 3); // days 1 and 2 came from the cache the first run filled
}

void VltDiskFaultTest::settingsFileGoesAway_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by a folder") << true;
}

// The settings file goes away when day 2 starts. Every pair then reads as unchecked: day 1 keeps
// its lines, the later days write nothing, and every day is still counted.
void VltDiskFaultTest::settingsFileGoesAway()
{
    QFETCH(bool, folder);
    ServeDays(DayCount);
    FProgress->OnStage = [this, folder](int day, const QString& stage) {
        if (day != 2 || stage != Downloading)
            return;
        std::filesystem::remove(FIni->FileName());
        if (folder)
            std::filesystem::create_directory(FIni->FileName());
    };
    RunDays(DayCount);

    QCOMPARE(FProgress->Counts.last(), QStringLiteral("3/3"));
    QCOMPARE(FProgress->Closed, 1);
    QCOMPARE(Outcomes(), QStringList({ QStringLiteral("Saved"), QStringLiteral("Saved"), QStringLiteral("Saved") }));
    for (int pair : Checked)
        QCOMPARE(Csv(pair), Expected(pair, { 1 }));
    QCOMPARE(FServer->Requests(), 3);
    QVERIFY(std::filesystem::is_empty(FTemp));
}

// The output root is a 2 MB file system that the CSV appends fill up part way through the run. The
// run still ends normally with every day counted; a day is saved only when every pair got its
// lines, a failing pair stops the pairs after it, and every file holds whole days of whole lines.
void VltDiskFaultTest::fileSystemFillsUp()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    std::filesystem::create_directories(FData);
    FSmallFs = std::make_unique<VltTest::TSmallFileSystem>(FData, "size=2m");
    if (!FSmallFs->Mounted())
        QSKIP(qPrintable(
            QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(FSmallFs->Error()))));

    // Every archive is in the cache already (about 0.5 MB), so only the CSV files grow: about
    // 220 kB a day against the 1.5 MB left.
    constexpr int days = 12;
    constexpr int lines = 1440;
    std::filesystem::create_directories(FCache);
    for (int day = 1; day <= days; ++day) {
        const std::string name = FormatDdMmYy(FStart + day - 1);
        VltTest::WriteZip(FCache / (name + ".zip"), { { name + ".txt", DayText(Tag(day), lines) } });
    }
    RunDays(days);

    QCOMPARE(FProgress->Counts.last(), QStringLiteral("12/12"));
    QCOMPARE(FProgress->Closed, 1);
    QCOMPARE(int(FProgress->Days.size()), days);
    QCOMPARE(FServer->Requests(), 0);

    // got[day][i]: the day's lines of Checked[i] are in its file. Reading each file as whole day
    // blocks in day order must use up all of it.
    std::vector<std::vector<bool>> got(days, std::vector<bool>(Checked.size(), false));
    for (std::size_t i = 0; i < Checked.size(); ++i) {
        const std::string csv = Csv(Checked[i]);
        QVERIFY(csv.empty() || csv.ends_with("\r\n"));
        std::size_t pos = 0;
        for (int day = 0; day < days; ++day) {
            const std::string block = Block(Checked[i], Tag(day + 1), lines);
            if (csv.compare(pos, block.size(), block) == 0) {
                got[static_cast<std::size_t>(day)][i] = true;
                pos += block.size();
            }
        }
        QVERIFY2(pos == csv.size(),
            qPrintable(QStringLiteral("%1.csv holds more than whole days, from byte %2")
                           .arg(QString::fromStdString(Code(Checked[i])))
                           .arg(pos)));
    }
    int failed = 0;
    for (int day = 0; day < days; ++day) {
        const auto& pairs = got[static_cast<std::size_t>(day)];
        for (std::size_t i = 1; i < pairs.size(); ++i)
            QVERIFY2(!pairs[i] || pairs[i - 1], qPrintable(QStringLiteral("day %1").arg(day + 1)));
        const bool whole = std::all_of(pairs.begin(), pairs.end(), [](bool b) { return b; });
        const TDayRecord& record = FProgress->Days[static_cast<std::size_t>(day)];
        QCOMPARE(OutcomeName(record.Outcome), whole ? QStringLiteral("Saved") : QStringLiteral("SaveFailed"));
        failed += whole ? 0 : 1;
    }
    QCOMPARE(OutcomeName(FProgress->Days.front().Outcome), QStringLiteral("Saved"));
    QVERIFY2(failed > 0, "the file system never filled up");
    QVERIFY(std::filesystem::is_empty(FTemp));
}

QTEST_GUILESS_MAIN(VltDiskFaultTest)
#include "VltDiskFaultTest.moc"
