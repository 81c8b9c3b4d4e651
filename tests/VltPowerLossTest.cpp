// SPDX-License-Identifier: MIT
// Power cuts during dizevidezo-cli --update. The update runs in-process with the file operations
// of the CSV files, the journal and the cache recorded through the seam; for every prefix of
// them the test builds what a power cut could leave on the disk (synced data kept, the rest of
// each file lost or cut anywhere, a folder's changes durable only once it is synced, or already
// on the disk without the data they name), plays a restart (a new boot id) and runs an update
// to the end: the files must be a whole run's byte for byte, and the journal left by the cut
// must vouch for no day the files do not hold.
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltCliJournal.h"
#include "VltCliRun.h"
#include "VltDate.h"
#include "VltFile.h"
#include "VltSysCalls.h"
#include "ZipBuilder.h"

#include <QtTest>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vlt;
using VltTest::ArchivePath;
using VltTest::ReadFile;
using VltTest::WriteFile;

namespace {

using TContent = std::shared_ptr<const std::string>;

// Day 0 is Monday 2011-01-03.
double Day(int i)
{
    return EncodeDate(2011, 1, 3) + i;
}

std::string Iso(int i)
{
    const TCalendarDate d = DecodeDate(Day(i));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
    return text;
}

// A small day file: a line every half hour for three pairs, prices differing by day and minute.
std::string DayText(double day)
{
    return VltTest::ThreePairDay(day, 30);
}

// One entry of a folder tree as seen at one moment: a folder, or a file and its bytes.
struct TNode
{
    bool Folder = false;
    ino_t Inode = 0;
    TContent Content;
};
using TTree = std::map<std::string, TNode>; // by path relative to the root; "" is the root

// What the disk holds for sure at one moment: the entries of each folder as of its last sync,
// and the bytes of each file as of its last sync.
struct TDurable
{
    std::map<ino_t, std::map<std::string, ino_t>> Entries;
    std::map<ino_t, TContent> Contents;
};

// The moment after one recorded operation.
struct TPoint
{
    std::string Operation;
    TTree Live;
    TDurable Durable;
};

TTree ReadTree(const std::filesystem::path& root, const TTree& before)
{
    TTree tree;
    struct stat st
    {
    };
    if (::lstat(root.c_str(), &st) != 0)
        return tree;
    tree[""] = { true, st.st_ino, nullptr };
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string relative = std::filesystem::relative(it->path(), root).string();
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        TNode node { S_ISDIR(st.st_mode), st.st_ino, nullptr };
        if (S_ISREG(st.st_mode)) {
            std::string bytes = ReadFile(it->path());
            const auto old = before.find(relative);
            // The same bytes are shared, not copied, from one moment to the next.
            if (old != before.end() && old->second.Content && *old->second.Content == bytes)
                node.Content = old->second.Content;
            else
                node.Content = std::make_shared<const std::string>(std::move(bytes));
        }
        tree[relative] = node;
    }
    return tree;
}

std::map<std::string, ino_t> EntriesOf(const TTree& tree, const std::string& folder)
{
    std::map<std::string, ino_t> entries;
    for (const auto& [path, node] : tree) {
        if (path.empty())
            continue;
        const std::filesystem::path p(path);
        if (p.parent_path().string() == folder)
            entries[p.filename().string()] = node.Inode;
    }
    return entries;
}

// The file an open descriptor is for.
std::string PathOf(int fd)
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// The seam's recording side: each write, truncation, rename and sync below the root is done,
// then the moment after it is kept. The boot id is the test's.
class TRecordingCalls : public TSysCalls
{
public:
    std::filesystem::path Root;
    bool Recording = false;
    std::string Boot = "boot-0";
    std::vector<TPoint> Points;
    // From this many points on, the process counts as killed: nothing more reaches the files.
    std::size_t KillAt = SIZE_MAX;

    void Start(const std::filesystem::path& root)
    {
        Root = std::filesystem::canonical(root);
        FLive = ReadTree(Root, {});
        FDurable = {};
        for (const auto& [path, node] : FLive) {
            if (node.Folder)
                FDurable.Entries[node.Inode] = EntriesOf(FLive, path);
            else
                FDurable.Contents[node.Inode] = node.Content;
        }
        Points.clear();
        Recording = true;
    }

    ssize_t Write(int fd, const void* data, std::size_t size) override
    {
        if (Killed())
            return -1;
        const ssize_t n = TSysCalls::Write(fd, data, size);
        After(PathOf(fd), "write");
        return n;
    }
    ssize_t CopyRange(int in, off_t* inAt, int out, off_t* outAt, std::size_t size) override
    {
        if (Killed())
            return -1;
        const ssize_t n = TSysCalls::CopyRange(in, inAt, out, outAt, size);
        After(PathOf(out), "copy");
        return n;
    }
    int Truncate(int fd, off_t length) override
    {
        if (Killed())
            return -1;
        const int result = TSysCalls::Truncate(fd, length);
        After(PathOf(fd), "truncate");
        return result;
    }
    int Rename(const char* from, const char* to) override
    {
        if (Killed())
            return -1;
        const int result = TSysCalls::Rename(from, to);
        std::error_code ec;
        After(std::filesystem::weakly_canonical(to, ec), "rename");
        return result;
    }
    // Only noted: the disk under the test need not keep anything, the model does.
    int Sync(int fd, bool) override
    {
        if (Killed())
            return -1;
        const int result = 0;
        const std::string path = PathOf(fd);
        if (Recording && Below(path)) {
            FLive = ReadTree(Root, FLive);
            const std::string relative = path == Root.string() ? "" : std::filesystem::relative(path, Root).string();
            const auto node = FLive.find(relative);
            if (node != FLive.end() && node->second.Folder)
                FDurable.Entries[node->second.Inode] = EntriesOf(FLive, relative);
            else if (node != FLive.end())
                FDurable.Contents[node->second.Inode] = node->second.Content;
            Points.push_back({ "sync " + relative, FLive, FDurable });
        }
        return result;
    }
    std::string BootId() override { return Boot; }

private:
    bool Killed()
    {
        if (Recording && Points.size() >= KillAt) {
            errno = EIO;
            return true;
        }
        return false;
    }
    bool Below(const std::string& path) const
    {
        const std::string root = Root.string();
        return path == root || path.starts_with(root + "/");
    }
    void After(const std::filesystem::path& path, const char* what)
    {
        if (!Recording || !Below(path.string()))
            return;
        FLive = ReadTree(Root, FLive);
        Points.push_back({ std::string(what) + " " + std::filesystem::relative(path, Root).string(), FLive, FDurable });
    }

    TTree FLive;
    TDurable FDurable;
};

// How a power cut treats what was not synced.
enum class TCut {
    AllLost, // folders and files as last synced
    DataLost, // folders as they were (their changes reached the disk), the files' unsynced data lost
    JournalKept, // the same, but the journal's unsynced records reached the disk
    CutAnywhere, // folders as they were, each file's unsynced part cut at some point
    CutOldFolders, // folders as last synced, each file cut at some point
};

const char* CutName(TCut cut)
{
    switch (cut) {
    case TCut::AllLost:
        return "all lost";
    case TCut::DataLost:
        return "data lost";
    case TCut::JournalKept:
        return "journal kept";
    case TCut::CutAnywhere:
        return "cut anywhere";
    case TCut::CutOldFolders:
        return "cut, old folders";
    }
    return "";
}

// The disk after a power cut at `point`: path -> bytes, or no value for a folder.
std::map<std::string, std::optional<std::string>> AfterCut(const TPoint& point, TCut cut, unsigned seed)
{
    std::map<std::string, std::optional<std::string>> disk;
    const bool liveFolders = cut == TCut::DataLost || cut == TCut::JournalKept || cut == TCut::CutAnywhere;
    std::map<ino_t, TContent> current;
    std::set<ino_t> folders;
    for (const auto& [path, node] : point.Live) {
        if (node.Folder)
            folders.insert(node.Inode);
        else
            current[node.Inode] = node.Content;
    }
    auto bytes = [&](const std::string& path, ino_t inode) {
        const auto synced = point.Durable.Contents.find(inode);
        const std::string durable
            = synced != point.Durable.Contents.end() && synced->second ? *synced->second : std::string();
        const auto now = current.find(inode);
        const std::string live = now != current.end() && now->second ? *now->second : durable;
        if (cut == TCut::JournalKept
            && std::filesystem::path(path).filename().string().starts_with(".dizevidezo-journal"))
            return live;
        if (cut == TCut::CutAnywhere || cut == TCut::CutOldFolders) {
            seed = seed * 1103515245u + 12345u;
            if (live.starts_with(durable) && live.size() > durable.size())
                return live.substr(0, durable.size() + (seed >> 8) % (live.size() - durable.size() + 1));
            return (seed >> 8) % 2 == 0 ? durable : live;
        }
        return durable;
    };
    if (liveFolders) {
        for (const auto& [path, node] : point.Live)
            if (!path.empty())
                disk[path] = node.Folder ? std::nullopt : std::optional<std::string>(bytes(path, node.Inode));
        return disk;
    }
    // From the root down, through the entries each folder had when it was last synced.
    std::vector<std::pair<std::string, ino_t>> stack { { "", point.Live.at("").Inode } };
    while (!stack.empty()) {
        const auto [folder, inode] = stack.back();
        stack.pop_back();
        const auto entries = point.Durable.Entries.find(inode);
        if (entries == point.Durable.Entries.end())
            continue;
        for (const auto& [name, child] : entries->second) {
            const std::string path = folder.empty() ? name : folder + "/" + name;
            if (folders.count(child) != 0 || point.Durable.Entries.count(child) != 0) {
                disk[path] = std::nullopt;
                stack.emplace_back(path, child);
            } else {
                disk[path] = bytes(path, child);
            }
        }
    }
    return disk;
}

// A disk that refuses to sync the pair files, as after a write it could not place.
class TUnsyncedCsv : public TSysCalls
{
public:
    std::string Boot;

    int Sync(int fd, bool dataOnly) override
    {
        if (std::filesystem::path(PathOf(fd)).extension() == ".csv") {
            errno = EIO;
            return -1;
        }
        return TSysCalls::Sync(fd, dataOnly);
    }
    std::string BootId() override { return Boot; }
};

std::map<std::string, std::string> CsvFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().extension() == ".csv")
            files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

// Runs the tool in-process, its report and progress thrown away; its exit status.
int RunQuietly(const std::vector<std::string>& arguments)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = ::dup(STDOUT_FILENO), err = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<std::string> argv { "dizevidezo-cli" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = -1;
    try {
        status = RunCli(argv);
    } catch (...) {
        status = -2;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out);
    ::close(err);
    ::close(null);
    return status;
}

} // namespace

class VltPowerLossTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void powerCutDuringUpdate_data();
    void powerCutDuringUpdate();
    void pairFilesThatCannotBeSynced();

private:
    std::vector<std::string> Args(const std::filesystem::path& out, int lastDay) const;
    std::filesystem::path Chart(const std::filesystem::path& out) const { return out / "1時間足"; }

    QTemporaryDir FDir;
    std::filesystem::path FRoot;
    std::unique_ptr<VltTest::TTestHttpServer> FServer;
    TRecordingCalls FCalls;
    std::map<std::string, std::string> FWhole; // the whole run's files
    TJournal FWholeJournal; // and where each day is in them
    struct TState
    {
        std::string Name;
        std::map<std::string, std::optional<std::string>> Disk;
    };
    std::vector<TState> FStates;
    int FBoots = 0;
};

std::vector<std::string> VltPowerLossTest::Args(const std::filesystem::path& out, int lastDay) const
{
    return { "--from", Iso(0), "--to", Iso(lastDay), "--pairs", "EURUSD,USDJPY", "--timeframe", "1h", "--out",
        out.string(), "--base-url", FServer->BaseUrl() };
}

void VltPowerLossTest::initTestCase()
{
    QVERIFY(FDir.isValid());
    FRoot = VltTest::PathOf(FDir);
    FServer = std::make_unique<VltTest::TTestHttpServer>();
    SetSysCalls(&FCalls);
    auto serve = [this](int day, int status) {
        FServer->SetAnswer(ArchivePath(Day(day)),
            { status, status == 200 ? VltTest::MakeZip({ { FormatDdMmYy(Day(day)) + ".txt", DayText(Day(day)) } }) : "",
                {} });
    };

    for (int i = 0; i < 8; ++i)
        serve(i, 200);
    const std::filesystem::path whole = FRoot / "whole";
    QCOMPARE(RunQuietly(Args(whole, 7)), 0);
    FWhole = CsvFiles(Chart(whole));
    QCOMPARE(FWhole.size(), std::size_t(2));
    std::string problem;
    QVERIFY2(ReadJournal(Chart(whole) / ".dizevidezo-journal", FWholeJournal, problem), problem.c_str());
    QCOMPARE(FWholeJournal.Days.CountDays(), std::size_t(8));

    // The run before: days 0 to 5, day 2 failed. Then the update: day 2 redone, days 3 to 5
    // kept (put aside and copied back), days 6 and 7 new. Once with the run before on the disk
    // for sure, once with it killed two thirds through and the update started in the same boot,
    // both recorded.
    std::vector<std::string> update = Args(FRoot / "out", 7);
    update.push_back("--update");
    std::size_t firstRunPoints = 0;
    std::set<std::string> seen;
    for (const bool killed : { false, true }) {
        const std::filesystem::path out = FRoot / "out";
        QVERIFY(RemoveTree(out));
        std::filesystem::create_directories(out);
        serve(2, 500);
        FCalls.Start(out);
        if (killed)
            FCalls.KillAt = firstRunPoints * 2 / 3;
        QCOMPARE(RunQuietly(Args(out, 5)), 1);
        if (!killed)
            firstRunPoints = FCalls.Points.size();
        FCalls.KillAt = SIZE_MAX;
        serve(2, 200);
        if (!killed)
            FCalls.Start(out); // the run before counts as on the disk
        QCOMPARE(RunQuietly(update), 0);
        FCalls.Recording = false;
        QCOMPARE(CsvFiles(Chart(out)), FWhole);
        QVERIFY2(FCalls.Points.size() >= 40, qPrintable(QString::number(FCalls.Points.size())));

        // Every cut at every point; states that come out the same are tried once.
        for (std::size_t p = 0; p < FCalls.Points.size(); ++p) {
            const std::pair<TCut, int> cuts[] = { { TCut::AllLost, 0 }, { TCut::DataLost, 0 }, { TCut::JournalKept, 0 },
                { TCut::CutAnywhere, 1 }, { TCut::CutAnywhere, 2 }, { TCut::CutAnywhere, 3 },
                { TCut::CutOldFolders, 1 }, { TCut::CutOldFolders, 2 } };
            for (const auto& [cut, seed] : cuts) {
                auto disk
                    = AfterCut(FCalls.Points[p], cut, static_cast<unsigned>(p * 31 + static_cast<unsigned>(seed)));
                std::string key;
                for (const auto& [path, bytes] : disk)
                    key += path + (bytes ? "=" + std::to_string(std::hash<std::string>()(*bytes)) : "/") + ";";
                if (!seen.insert(key).second)
                    continue;
                FStates.push_back({ std::string(killed ? "run killed, then update: " : "update: ") + "after "
                        + std::to_string(p) + " (" + FCalls.Points[p].Operation + "), " + CutName(cut)
                        + (seed > 0 ? " " + std::to_string(seed) : std::string()),
                    std::move(disk) });
            }
        }
        qInfo("%s: %zu operations recorded", killed ? "run killed, then update" : "update", FCalls.Points.size());
    }
    qInfo("%zu states after a power cut", FStates.size());
}

void VltPowerLossTest::cleanupTestCase()
{
    SetSysCalls(nullptr);
    FServer.reset();
}

void VltPowerLossTest::powerCutDuringUpdate_data()
{
    // One row for each state initTestCase made.
    QTest::addColumn<int>("state");
    for (std::size_t i = 0; i < FStates.size(); ++i)
        QTest::newRow(FStates[i].Name.c_str()) << static_cast<int>(i);
}

void VltPowerLossTest::powerCutDuringUpdate()
{
    QFETCH(int, state);
    const TState& cut = FStates[static_cast<std::size_t>(state)];
    const std::filesystem::path out = FRoot / "cut";
    QVERIFY(RemoveTree(out));
    std::filesystem::create_directories(out);
    for (const auto& [path, bytes] : cut.Disk) {
        if (!bytes)
            std::filesystem::create_directories(out / path);
        else
            WriteFile(out / path, *bytes);
    }
    // The machine starts again.
    FCalls.Boot = "boot-" + std::to_string(++FBoots);

    // What the journal vouches for after the restart is in the files: each day's lines where
    // it says, as the whole run has them.
    TJournal journal;
    std::string problem;
    if (ReadJournal(Chart(out) / ".dizevidezo-journal", journal, problem)) {
        QVERIFY(journal.Cut);
        const char* pairs[] = { "EURUSD.csv", "USDJPY.csv" };
        auto check = [&](int day, const TJournalDay& vouched, const std::filesystem::path& folder) {
            const TJournalDay& expected = FWholeJournal.Days[static_cast<std::size_t>(day)];
            for (std::size_t k = 0; k < 2; ++k) {
                const std::string bytes = ReadFile(folder / pairs[k]);
                const std::string& whole = FWhole.at(pairs[k]);
                QVERIFY2(vouched.End[k] <= bytes.size(),
                    qPrintable(
                        QStringLiteral("day %1 of %2 is not in the file").arg(day).arg(QLatin1String(pairs[k]))));
                QCOMPARE(QByteArray::fromStdString(bytes.substr(vouched.Begin[k], vouched.End[k] - vouched.Begin[k])),
                    QByteArray::fromStdString(whole.substr(expected.Begin[k], expected.End[k] - expected.Begin[k])));
            }
        };
        for (std::size_t i = 0; i < journal.Days.CountDays(); ++i)
            if (journal.Days[i].Outcome == TDayOutcome::Saved)
                check(static_cast<int>(i), journal.Days[i], Chart(out));
        // Days kept aside count only when their folder is as the journal left it.
        bool usable = !journal.TailDays.empty();
        for (std::size_t k = 0; usable && k < 2; ++k)
            usable = GetFileSize(Chart(out) / journal.TailFolder / (k == 0 ? "EURUSD.csv" : "USDJPY.csv"))
                == static_cast<std::int64_t>(journal.TailDays.rbegin()->second.End[k]);
        for (const auto& [day, vouched] : journal.TailDays)
            if (usable && vouched.Outcome == TDayOutcome::Saved)
                check(day, vouched, Chart(out) / journal.TailFolder);
    }

    std::vector<std::string> update = Args(out, 7);
    update.push_back("--update");
    QCOMPARE(RunQuietly(update), 0);
    const auto files = CsvFiles(Chart(out));
    QCOMPARE(files.size(), FWhole.size());
    for (const auto& [name, bytes] : FWhole)
        QVERIFY2(files.count(name) == 1 && files.at(name) == bytes, name.c_str());
}

// The pair files' last sync fails: the run says so, its journal does not vouch for an end the disk
// may not hold, and the next update makes the files whole.
void VltPowerLossTest::pairFilesThatCannotBeSynced()
{
    const std::filesystem::path out = FRoot / "unsynced";
    TUnsyncedCsv unsynced;
    unsynced.Boot = FCalls.Boot;
    SetSysCalls(&unsynced);
    const int status = RunQuietly(Args(out, 7));
    SetSysCalls(&FCalls);
    QCOMPARE(status, 1);
    TJournal journal;
    std::string problem;
    QVERIFY2(ReadJournal(Chart(out) / ".dizevidezo-journal", journal, problem), problem.c_str());
    QVERIFY(!journal.Ended);

    std::vector<std::string> update = Args(out, 7);
    update.push_back("--update");
    QCOMPARE(RunQuietly(update), 0);
    QCOMPARE(CsvFiles(Chart(out)), FWhole);
    QVERIFY2(ReadJournal(Chart(out) / ".dizevidezo-journal", journal, problem), problem.c_str());
    QVERIFY(journal.Ended);
}

QTEST_GUILESS_MAIN(VltPowerLossTest)

#include "VltPowerLossTest.moc"
