// SPDX-License-Identifier: MIT
#include "VltArchive.h"
#include "TestSupport.h"
#include "ZipBuilder.h"

#include <QtTest>
#include <map>

using namespace Vlt;
using VltTest::TZipEntry;
namespace fs = std::filesystem;

using TEntries = std::vector<TZipEntry>;
// Everything below a folder: relative path -> "dir", "link:<target>" or the file's bytes.
using TTree = std::map<std::string, std::string>;
// addColumn and QFETCH carry a column type by its meta-type, so both aliases are registered at
// global scope before a test uses them.
Q_DECLARE_METATYPE(TEntries)
Q_DECLARE_METATYPE(TTree)

namespace QTest {
// Names with sizes and the start of each file, so that a failed comparison shows what differs.
template <> char* toString(const TTree& tree)
{
    QByteArray text;
    // The size tells apart two files whose first 24 bytes match. Percent encoding keeps control
    // bytes on one line: "old\r\n" prints as old%0D%0A.
    for (const auto& [path, content] : tree)
        text += QByteArray::fromStdString(path) + " (" + QByteArray::number(qsizetype(content.size()))
            + "): " + QByteArray::fromStdString(content.substr(0, 24)).toPercentEncoding(" ,.:/") + "\n";
    // QTest releases the returned text with delete[], so it has to be a new[] copy, which qstrdup
    // makes.
    return qstrdup(text.constData());
}
} // namespace QTest

namespace {

// A day file as the service sends it, a few hundred KB: CR LF line ends, plus one NUL byte.
std::string DayText()
{
    std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    // The rows depend on i alone, so every call returns the same bytes and a test can call this
    // once for the archive and again for the expectation. Adding 10000 to a remainder below 9000
    // keeps the price digits at five: row 1 has 1.10007 and 1.10013.
    for (int i = 0; text.size() < 400 * 1024; ++i)
        text += "EURUSD,20240102," + std::to_string(100000 + i % 2400) + ",1." + std::to_string(10000 + i * 7 % 9000)
            + ",1." + std::to_string(10000 + i * 13 % 9000) + ",1.0999,1.1001\r\n";
    // Overwrites one byte, so the length stays the same. Code that handled the content as a C
    // string would lose the second half.
    text[text.size() / 2] = '\0';
    return text;
}

// Snapshot of a folder for comparison with an expected TTree. The skipped folder and everything in
// it are left out. The match is on the spelling of the path, so skip must be built from the same
// root. The empty default matches nothing.
TTree Tree(const fs::path& root, const fs::path& skip = {})
{
    TTree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (path == skip) {
            // Without this the iterator would still descend into the skipped folder after the
            // continue.
            it.disable_recursion_pending();
            continue;
        }
        // Keys use "/" on every platform, so the expected trees can be written one way.
        const std::string key = path.lexically_relative(root).generic_string();
        // Links are tested first because is_directory follows them, and a link to a folder would
        // be recorded as "dir". The iterator itself does not enter linked folders.
        if (it->is_symlink())
            tree[key] = "link:" + fs::read_symlink(path).string();
        else if (it->is_directory())
            tree[key] = "dir";
        else
            tree[key] = VltTest::ReadFile(path);
    }
    return tree;
}

// Offsets of the first entry's fields in an archive made by MakeZip (its local header comes first).
std::size_t FirstDataOffset(const std::string& zip)
{
    // Little-endian 16-bit read. The unsigned casts stop bytes from 0x80 up being sign-extended
    // into the higher bits.
    const auto word = [&](std::size_t at) {
        return std::size_t(static_cast<unsigned char>(zip[at]))
            | std::size_t(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    // A local header has 30 fixed bytes, then the name and the extra field, whose lengths are at
    // 26 and 28. With the 10-byte name "020124.txt" and no extra field the data starts at 40.
    return 30 + word(26) + word(28);
}

// Finds the first central directory record, which describes the first entry. It is a plain byte
// search, so the archive must be complete and its file data must not contain the signature.
std::size_t CentralHeader(const std::string& zip)
{
    return zip.find("PK\x01\x02");
}

// Overwrites four existing bytes, lowest first, so offsets found earlier stay valid. 200u << 20 is
// 0x0C800000 and is written as 00 00 80 0C.
void PutLe32(std::string& zip, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        zip[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::uint32_t GetLe32(const std::string& zip, std::size_t at)
{
    std::uint32_t value = 0;
    // Goes from the highest byte down, shifting the earlier ones up. The unsigned cast keeps a
    // byte such as 0xFF from setting all the bits above it.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(zip[at + i]);
    return value;
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data first fills the rows for the
// slot of the same name. Most rows describe an archive and the tree it should leave. The test
// writes the archive to its own temporary folder, calls ExtractArchive and compares a Tree
// snapshot, so tests share no state and may run alone or in any order.
class VltArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void extracts_data();
    void extracts();
    void keepsExistingFile();
    void damaged_data();
    void damaged();
    void checksOfEveryLength_data();
    void checksOfEveryLength();
    void bombs_data();
    void bombs();
    void staysInside_data();
    void staysInside();
    void otherFormatRaises();
};

void VltArchiveTest::extracts_data()
{
    QTest::addColumn<TEntries>("entries");
    QTest::addColumn<bool>("trailingSeparator");
    QTest::addColumn<TTree>("expected");
    const std::string day = DayText();
    QTest::newRow("deflated") << TEntries { { "020124.txt", day } } << false << TTree { { "020124.txt", day } };
    QTest::newRow("stored") << TEntries { { "020124.txt", day, true } } << true << TTree { { "020124.txt", day } };
    // No entry names "a" or "a/b", yet both are expected: parent folders are created on demand.
    // The name ending in "/" yields a folder even though nothing is in it.
    QTest::newRow("folders") << TEntries { { "empty/", "" }, { "a/b/020124.txt", day }, { "a/zero.txt", "" } } << true
                             << TTree { { "empty", "dir" }, { "a", "dir" }, { "a/b", "dir" }, { "a/b/020124.txt", day },
                                    { "a/zero.txt", "" } };
    // Windows zip tools may write "\" between folder names.
    QTest::newRow("backslash folders") << TEntries { { "sub\\y.txt", "y" }, { "a\\b/c.txt", "c" }, { "d\\", "" } }
                                       << false
                                       << TTree { { "sub", "dir" }, { "sub/y.txt", "y" }, { "a", "dir" },
                                              { "a/b", "dir" }, { "a/b/c.txt", "c" }, { "d", "dir" } };
}

void VltArchiveTest::extracts()
{
    QFETCH(TEntries, entries);
    QFETCH(bool, trailingSeparator);
    QFETCH(TTree, expected);
    QTemporaryDir dir;
    const fs::path root = VltTest::PathOf(dir);
    VltTest::WriteZip(root / "020124.zip", entries);
    fs::create_directory(root / "dest");
    // Appending an empty component adds only the separator, giving "dest/". Both spellings must
    // unpack to the same place.
    const fs::path dest = trailingSeparator ? root / "dest" / "" : root / "dest";
    QVERIFY(ExtractArchive(root / "020124.zip", dest, TArchiverType::atZip));
    QCOMPARE(Tree(root / "dest"), expected);
}

void VltArchiveTest::keepsExistingFile()
{
    // As after a run stopped between unpacking and filtering: the old file stays, the rest arrives.
    QTemporaryDir dir;
    const fs::path root = VltTest::PathOf(dir);
    VltTest::WriteZip(root / "a.zip", { { "020124.txt", DayText() }, { "030124.txt", "new" } });
    VltTest::WriteFile(root / "020124.txt", "old\r\n");
    // The result is true although one entry was not written, so an existing file does not count as
    // a failure.
    QVERIFY(ExtractArchive(root / "a.zip", root / "", TArchiverType::atZip));
    QCOMPARE(VltTest::ReadFile(root / "020124.txt"), std::string("old\r\n"));
    QCOMPARE(VltTest::ReadFile(root / "030124.txt"), std::string("new"));
}

void VltArchiveTest::damaged_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<TTree>("expected");
    // The size is passed explicitly because archives contain NUL bytes, where a conversion from a
    // plain C string would stop.
    const auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
    const TTree onlyGood { { "ok.txt", "fine" } };
    // The first entry is spoilt in each case; the intact one after it still arrives.
    const auto spoilt = [&](bool stored, const auto& spoil) {
        std::string zip = VltTest::MakeZip({ { "020124.txt", DayText(), stored }, { "ok.txt", "fine" } });
        spoil(zip);
        return bytes(zip);
    };
    const auto flipData = [](std::string& zip) {
        const std::size_t data = FirstDataOffset(zip);
        // Offset 18 of the local header holds the compressed size, so this hits the middle of the
        // packed data. XOR with a nonzero value always changes the byte.
        zip[data + GetLe32(zip, 18) / 2] ^= 0x55;
    };

    QTest::newRow("missing") << false << QByteArray() << TTree {};
    QTest::newRow("empty") << true << QByteArray() << TTree {};
    QTest::newRow("html page") << true << QByteArray("<html><body>404 Not Found</body></html>\n") << TTree {};
    const std::string whole = VltTest::MakeZip({ { "020124.txt", DayText() } });
    // The central directory is at the end of a zip, so the first half has local data but no
    // directory.
    QTest::newRow("truncated") << true << bytes(whole.substr(0, whole.size() / 2)) << TTree {};
    QTest::newRow("deflated data flipped") << true << spoilt(false, flipData) << onlyGood;
    QTest::newRow("stored data flipped") << true << spoilt(true, flipData) << onlyGood;
    QTest::newRow("crc field wrong") << true << spoilt(false, [](std::string& zip) {
        // Offset 16 of the central record is the CRC. The data still unpacks to the right bytes
        // and length, so only the checksum comparison can reject the entry.
        const std::size_t at = CentralHeader(zip) + 16;
        PutLe32(zip, at, GetLe32(zip, at) ^ 1);
    }) << onlyGood;
    for (const int delta : { -1, 1 }) {
        const auto resize = [delta](std::string& zip) {
            // Offset 24 of the central record is the unpacked size; the local header keeps the
            // true one. A delta of -1 becomes 0xFFFFFFFF, and the unsigned sum wraps to one less:
            // 5 becomes 4.
            const std::size_t at = CentralHeader(zip) + 24;
            PutLe32(zip, at, GetLe32(zip, at) + std::uint32_t(delta));
        };
        QTest::newRow(delta < 0 ? "declared size too small (deflated)" : "declared size too large (deflated)")
            << true << spoilt(false, resize) << onlyGood;
        QTest::newRow(delta < 0 ? "declared size too small (stored)" : "declared size too large (stored)")
            << true << spoilt(true, resize) << onlyGood;
    }
}

void VltArchiveTest::bombs_data()
{
    QTest::addColumn<QByteArray>("archive");
    const auto bytes = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
    const std::string two = VltTest::MakeZip({ { "020124.txt", DayText() }, { "ok.txt", "fine" } });

    // A second directory record pointing at the first entry's data: the same bytes unpacked twice.
    std::string overlap = VltTest::MakeZip({ { "020124.txt", DayText() } });
    // With a single entry, the bytes from here to the end record are exactly one directory record,
    // which can be duplicated whole.
    const std::size_t directory = CentralHeader(overlap);
    const std::size_t end = overlap.find("PK\x05\x06");
    std::string record = overlap.substr(directory, end - directory);
    // The name follows the 46 fixed bytes of a central record, so the copy is called "120124.txt".
    record[46] = '1'; // another name, same local header
    overlap.insert(end, record);
    // The insertion moved the end record, so it has to be located again before it is patched.
    const std::size_t eocd = overlap.find("PK\x05\x06");
    // Low bytes of the two entry counts, for this disk and in total. The directory size at 12 must
    // grow with them, while its start offset still holds because the copy went in behind the first
    // record.
    overlap[eocd + 8] = overlap[eocd + 10] = 2;
    PutLe32(overlap, eocd + 12, static_cast<std::uint32_t>(2 * record.size()));
    QTest::newRow("entries sharing their data") << bytes(overlap);

    // Sizes that together pass the cap, though each one alone stays below it.
    std::string large = two;
    const std::size_t first = CentralHeader(large);
    // Starting 4 bytes on steps over the first signature; otherwise the same record would be found
    // again.
    const std::size_t second = large.find("PK\x01\x02", first + 4);
    // 200 MiB and 100 MiB make 300 MiB. Only the declared sizes change, the data stays small, so
    // the refusal has to come from the directory.
    PutLe32(large, first + 24, 200u << 20);
    PutLe32(large, second + 24, 100u << 20);
    QTest::newRow("more than 256 MiB in all") << bytes(large);
}

// A refused archive leaves nothing behind, not even its sound entries.
void VltArchiveTest::bombs()
{
    QFETCH(QByteArray, archive);
    QTemporaryDir dir;
    const fs::path root = VltTest::PathOf(dir);
    VltTest::WriteFile(root / "020124.zip", archive.toStdString());
    fs::create_directory(root / "dest");
    // Refusing an archive is not an error for the caller: the result is still true, and only the
    // empty folder shows it.
    QVERIFY(ExtractArchive(root / "020124.zip", root / "dest", TArchiverType::atZip));
    QCOMPARE(Tree(root / "dest"), TTree {});
    const std::string image = archive.toStdString();
    TZipImage zip(image);
    // The format is recognised, but the image as a whole is refused. ReadFile must then fail even
    // for a name that is in the directory.
    QVERIFY(zip.LooksLikeZip());
    QVERIFY(!zip.IsIntact());
    std::string text;
    QVERIFY(!zip.ReadFile("020124.txt", text));
}

void VltArchiveTest::damaged()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, archive);
    QFETCH(TTree, expected);
    QTemporaryDir dir;
    const fs::path root = VltTest::PathOf(dir);
    // Without the file, extraction gets a path that does not exist, which is a different case from
    // a file of zero bytes. Both are expected to return true and write nothing.
    if (present)
        VltTest::WriteFile(root / "020124.zip", archive.toStdString());
    fs::create_directory(root / "dest");
    QVERIFY(ExtractArchive(root / "020124.zip", root / "dest", TArchiverType::atZip));
    QCOMPARE(Tree(root / "dest"), expected);
}

// The day file's check against the CRC that libzip (zlib) wrote, for lengths around the widths the
// checksum works in; a single flipped byte anywhere must fail it.
void VltArchiveTest::checksOfEveryLength_data()
{
    QTest::addColumn<int>("length");
    for (const int length : { 0, 1, 7, 15, 16, 17, 63, 64, 65, 127, 128, 255, 256, 257, 4095, 4097, 1 << 20 })
        QTest::newRow(qPrintable(QString::number(length))) << length;
}

void VltArchiveTest::checksOfEveryLength()
{
    QFETCH(int, length);
    std::string data(static_cast<std::size_t>(length), '\0');
    // A fixed nonzero seed makes the bytes the same in each run, so a failure can be repeated.
    // Zero would not work, as the shifts and XORs would leave it at zero.
    std::uint32_t seed = 2463534242u;
    for (char& c : data) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    // Stored rather than deflated, so that byte n of the data is found at FirstDataOffset + n and
    // a flip changes the content alone.
    const std::string zip = VltTest::MakeZip({ { "020124.txt", data, true } });
    TZipImage image(zip);
    std::string read;
    QVERIFY(image.ReadFile("020124.txt", read));
    QVERIFY(read == data);
    for (const std::size_t at : { std::size_t(0), data.size() / 2, data.size() - 1 }) {
        // For length 0 the last offset in the list wraps to a huge value, so the loop must end
        // before using it. For length 1 all three offsets are 0.
        if (data.empty())
            break;
        std::string spoilt = zip;
        spoilt[FirstDataOffset(spoilt) + at] ^= 0x20;
        TZipImage damaged(spoilt);
        QVERIFY(!damaged.ReadFile("020124.txt", read));
    }
}

void VltArchiveTest::staysInside_data()
{
    // "@" in a name or link target stands for the folder that holds the destination.
    QTest::addColumn<TEntries>("entries");
    QTest::addColumn<QString>("existingLink"); // target of a link "link" already in the destination
    QTest::addColumn<TTree>("expected");
    const std::string evil = "written outside";
    QTest::newRow("parent") << TEntries { { "../out.txt", evil } } << QString() << TTree {};
    QTest::newRow("absolute") << TEntries { { "@/out.txt", evil } } << QString() << TTree {};
    // The name climbs one level above the destination in the end. The empty tree also requires
    // that no folder "a" is left behind.
    QTest::newRow("parent inside") << TEntries { { "a/../../out.txt", evil } } << QString() << TTree {};
    QTest::newRow("parent backslash") << TEntries { { "..\\out.txt", evil } } << QString() << TTree {};
    QTest::newRow("link entry") << TEntries { { "link", "@", false, true } } << QString() << TTree {};
    // The link entry is dropped, so "link" is then created as an ordinary folder and the file
    // lands inside the destination.
    QTest::newRow("file through link entry") << TEntries { { "link", "@", false, true }, { "link/out.txt", evil } }
                                             << QString() << TTree { { "link", "dir" }, { "link/out.txt", evil } };
    QTest::newRow("file through existing link")
        << TEntries { { "link/out.txt", evil } } << QStringLiteral("@") << TTree { { "link", "link:@" } };
    // The link counts as an existing file: it keeps its target, and nothing is written through it.
    QTest::newRow("file onto existing link")
        << TEntries { { "link", evil } } << QStringLiteral("@/out.txt") << TTree { { "link", "link:@/out.txt" } };
}

void VltArchiveTest::staysInside()
{
    QFETCH(TEntries, entries);
    QFETCH(QString, existingLink);
    QFETCH(TTree, expected);
    QTemporaryDir dir;
    const fs::path root = VltTest::PathOf(dir);
    // Replaces the first "@" only, and returns texts without one unchanged. The real folder is
    // known only at run time, so the rows cannot hold it.
    const auto place = [&](std::string text) {
        if (const auto at = text.find('@'); at != std::string::npos)
            text.replace(at, 1, root.string());
        return text;
    };
    for (TZipEntry& entry : entries) {
        entry.Name = place(entry.Name);
        entry.Data = place(entry.Data);
    }
    for (auto& [path, content] : expected)
        content = place(content);
    VltTest::WriteZip(root / "archive.zip", entries);
    const fs::path dest = root / "dest";
    fs::create_directory(dest);
    if (!existingLink.isEmpty())
        fs::create_symlink(place(existingLink.toStdString()), dest / "link");
    // Taken after the archive and the link are in place but before extraction, so any later
    // difference outside the destination comes from ExtractArchive. The destination is skipped
    // because it is meant to change.
    const TTree outside = Tree(root, dest);

    QVERIFY(ExtractArchive(root / "archive.zip", dest, TArchiverType::atZip));
    QCOMPARE(Tree(root, dest), outside);
    QCOMPARE(Tree(dest), expected);
}

void VltArchiveTest::otherFormatRaises()
{
    QTemporaryDir dir;
    const fs::path root = VltTest::PathOf(dir);
    VltTest::WriteZip(root / "a.zip", { { "020124.txt", "x" } });
    // The archive is a valid zip, so the exception depends on the requested format alone.
    // Auto-detection is refused too, even though the content could be recognised.
    for (const TArchiverType format : { TArchiverType::atLha, TArchiverType::atRar, TArchiverType::atAutoDetect })
        QVERIFY_THROWS_EXCEPTION(EArchiver, ExtractArchive(root / "a.zip", root, format));
    QVERIFY(!fs::exists(root / "020124.txt"));
}

// Runs the tests without creating an application object, as none of them needs an event loop. The
// moc output is included below because the Q_OBJECT class is declared in a source file.
QTEST_APPLESS_MAIN(VltArchiveTest)
#include "VltArchiveTest.moc"
