// SPDX-License-Identifier: MIT
#include "VltDrive.h"
#include "TestSupport.h"

#include <QtTest>

using namespace Vlt;

class VltDriveTest : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
};

// A mount table with one mount of each kind; the fake /sys marks block device 8:16 removable.
void VltDriveTest::kinds_data()
{
    QTest::addColumn<QString>("path");
    // The enum travels as an int, which needs no metatype registration.
    QTest::addColumn<int>("kind");
    QTest::newRow("root disk") << QStringLiteral("/home/user/Data") << int(TDriveKind::Fixed);
    // The root mount also contains this path, so the deeper mount point has to win.
    QTest::newRow("tmpfs") << QStringLiteral("/dev/shm/x") << int(TDriveKind::Ram);
    QTest::newRow("cd") << QStringLiteral("/media/cdrom/dir") << int(TDriveKind::Optical);
    QTest::newRow("nfs") << QStringLiteral("/srv/share/a") << int(TDriveKind::Network);
    // The path is the mount point itself, with nothing below it.
    QTest::newRow("sshfs") << QStringLiteral("/mnt/remote") << int(TDriveKind::Network);
    QTest::newRow("usb partition") << QStringLiteral("/media/usb stick/q") << int(TDriveKind::Removable);
    // A bare prefix test would match "/media/usb stick"; the match must end at a path separator,
    // which leaves the root disk.
    QTest::newRow("usb sibling name is not below it") << QStringLiteral("/media/usb stick2") << int(TDriveKind::Fixed);
    // /data is mounted twice, first as tmpfs and then as ext4, and the later entry decides.
    QTest::newRow("later mount hides earlier") << QStringLiteral("/data/x") << int(TDriveKind::Fixed);
}

void VltDriveTest::kinds()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    // The test runs once per row, so each row builds its own tree, removed when this object goes.
    QTemporaryDir sys;
    const auto root = VltTest::PathOf(sys);
    // /sys/dev/block/<dev> links into the device tree; a partition's flag lives on its disk.
    std::filesystem::create_directories(root / "devices" / "sdb" / "sdb1");
    std::filesystem::create_directories(root / "devices" / "vda");
    VltTest::WriteFile(root / "devices" / "sdb" / "removable", "1\n");
    VltTest::WriteFile(root / "devices" / "vda" / "removable", "0\n");
    std::filesystem::create_directories(root / "dev" / "block");
    // Relative targets resolve from dev/block, so 8:17 leads to sdb1. That folder has no removable
    // file, and the "1" is found one level up in sdb.
    std::filesystem::create_directory_symlink("../../devices/sdb/sdb1", root / "dev" / "block" / "8:17");
    std::filesystem::create_directory_symlink("../../devices/vda", root / "dev" / "block" / "254:0");
    // Lines follow the mountinfo layout: the type comes after the lone dash, since optional fields
    // such as shared:5 vary in number. A blank in a mount point is written \040 and must be
    // decoded before comparing.
    const std::string mounts = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                               "30 27 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
                               "40 27 11:0 / /media/cdrom ro shared:5 - iso9660 /dev/sr0 ro\n"
                               "41 27 0:50 / /srv/share rw - nfs4 host:/x rw\n"
                               "42 27 0:51 / /mnt/remote rw - fuse.sshfs me@host: rw\n"
                               "43 27 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
                               "44 27 0:60 / /data rw - tmpfs tmpfs rw\n"
                               "45 27 254:0 /data /data rw - ext4 /dev/vda rw\n";
    QCOMPARE(int(DriveKindOf(path.toStdString(), mounts, root)), kind);
}

// No application object is created, so DriveKindOf has to work without one.
QTEST_APPLESS_MAIN(VltDriveTest)
#include "VltDriveTest.moc"
