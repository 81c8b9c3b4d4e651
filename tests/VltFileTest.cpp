// SPDX-License-Identifier: MIT
#include "VltFile.h"
#include "TestSupport.h"
#include "VltSysCalls.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vlt;

class VltFileTest : public QObject
{
    Q_OBJECT

private slots:
    void fileSize();
    void forceDirectories();
    void removeTreeOfAnyDepth_data();
    void removeTreeOfAnyDepth();
    void syncsHandedToTheKernel();
};

void VltFileTest::fileSize()
{
    QTemporaryDir dir;
    const auto root = VltTest::PathOf(dir);
    QCOMPARE(GetFileSize(root / "missing"), std::int64_t(-1));
    VltTest::WriteFile(root / "empty", "");
    QCOMPARE(GetFileSize(root / "empty"), std::int64_t(0));
    VltTest::WriteFile(root / "five", "12345");
    QCOMPARE(GetFileSize(root / "five"), std::int64_t(5));
    // Wildcards are ordinary characters in a name here.
    QCOMPARE(GetFileSize(root / "fiv?"), std::int64_t(-1));
    QCOMPARE(GetFileSize(root / "*"), std::int64_t(-1));
    QVERIFY(GetFileSize(root) >= 0); // folders are entries too
}

void VltFileTest::forceDirectories()
{
    QTemporaryDir dir;
    const auto root = VltTest::PathOf(dir);
    QVERIFY(ForceDirectories(root / "a" / "b" / "c"));
    QVERIFY(std::filesystem::is_directory(root / "a" / "b" / "c"));
    QVERIFY(ForceDirectories(std::filesystem::path((root / "t1" / "t2").string() + "/")));
    QVERIFY(std::filesystem::is_directory(root / "t1" / "t2"));
    QVERIFY(ForceDirectories(root)); // exists already
    QVERIFY(ForceDirectories("/"));
    QVERIFY(!ForceDirectories(""));
    VltTest::WriteFile(root / "file", "x");
    QVERIFY(!ForceDirectories(root / "file"));
    QVERIFY(!ForceDirectories(root / "file" / "sub"));
}

void VltFileTest::removeTreeOfAnyDepth_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("width");
    QTest::newRow("flat, many files") << 1 << 3000;
    QTest::newRow("3,000 levels") << 3000 << 2;
    QTest::newRow("30,000 levels") << 30000 << 1;
}

// However deep or wide, the tree goes with two open files at most (the limit below is far
// under one per level), and a link in it is removed, not followed.
void VltFileTest::removeTreeOfAnyDepth()
{
    QFETCH(int, depth);
    QFETCH(int, width);
    // In memory where the system has a tmpfs: on a disk file system each folder removed may wait
    // for the device, and the test is about the files held open, not the disk.
    const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    QTemporaryDir dir(
        shm ? QStringLiteral("/dev/shm/VltFileTest-XXXXXX") : QDir::tempPath() + QStringLiteral("/VltFileTest-XXXXXX"));
    QVERIFY(dir.isValid());
    if (!shm && depth > 3000)
        QSKIP("no tmpfs at /dev/shm: 30,000 folders take too long on a disk");
    const auto root = VltTest::PathOf(dir);
    std::filesystem::create_directories(root / "outside");
    VltTest::WriteFile(root / "outside" / "kept", "x");
    const std::filesystem::path top = root / "tree";
    std::filesystem::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    for (int level = 0; level < depth; ++level) {
        for (int i = 0; i < width; ++i) {
            const int file = ::openat(fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(file >= 0);
            ::close(file);
        }
        QCOMPARE(::symlinkat((root / "outside").c_str(), fd, "link"), 0);
        QCOMPARE(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        QVERIFY(fd >= 0);
    }
    ::close(fd);

    struct rlimit saved
    {
    };
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Room for what the process has open already, and a few more.
    int open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++open;
    }
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open + 4);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const bool removed = RemoveTree(top);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(removed);
    QVERIFY(!PathExists(top));
    QCOMPARE(VltTest::ReadFile(root / "outside" / "kept"), std::string("x"));
    QVERIFY(RemoveTree(top)); // nothing there: nothing to do
}

// The system's syncs that the caller does not wait for: several under way at once each end with
// what a plain fsync gives, a refused one with its error; a descriptor never started is synced
// when it is finished.
void VltFileTest::syncsHandedToTheKernel()
{
    QTemporaryDir dir;
    const auto root = VltTest::PathOf(dir);
    std::vector<TFd> files;
    for (int i = 0; i < 3; ++i) {
        VltTest::WriteFile(root / std::to_string(i), std::string(100000, 'x'));
        files.emplace_back(::open((root / std::to_string(i)).c_str(), O_WRONLY | O_CLOEXEC));
        QVERIFY(files.back().Get() >= 0);
    }
    files.emplace_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int pipe[2];
    QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
    const TFd pipeRead(pipe[0]), pipeWrite(pipe[1]);

    for (const TFd& fd : files)
        SysCalls().StartSync(fd.Get());
    SysCalls().StartSync(pipeWrite.Get());
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        QCOMPARE(SysCalls().FinishSync(it->Get()), 0);
    errno = 0;
    QCOMPARE(SysCalls().FinishSync(pipeWrite.Get()), -1);
    QCOMPARE(errno, EINVAL); // what fsync says of a pipe
    QCOMPARE(SysCalls().FinishSync(files.front().Get()), 0); // not started: synced now
}

QTEST_APPLESS_MAIN(VltFileTest)
#include "VltFileTest.moc"
