// SPDX-License-Identifier: MIT
#include "VltDate.h"

#include <QtTest>

using namespace Vlt;

// Pins the date conversions between calendar days and serial day numbers, where 1899-12-30 is day
// 0 and earlier days are negative. A table of known dates drives encoding, decoding and
// formatting, while separate checks cover truncation and calendar validity.
class VltDateTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with serials() by the _data suffix, so rename both together.
    void serials_data();
    void serials();
    void wholeDaysTruncates();
    void validDates();
};

void VltDateTest::serials_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("serial");
    // The two-digit year is ambiguous: 1900-03-01 and 2000-03-01 both give 010300, so text is only
    // compared as output.
    QTest::addColumn<QString>("ddmmyy");
    QTest::newRow("epoch") << 1899 << 12 << 30 << 0 << QStringLiteral("301299");
    QTest::newRow("day before epoch") << 1899 << 12 << 29 << -1 << QStringLiteral("291299");
    // January 1 is serial 2, and 31 + 28 days later gives 61, so 1900 has no leap day.
    QTest::newRow("1900-03-01") << 1900 << 3 << 1 << 61 << QStringLiteral("010300");
    QTest::newRow("earliest start") << 2001 << 1 << 1 << 36892 << QStringLiteral("010101");
    QTest::newRow("leap day 2000") << 2000 << 2 << 29 << 36585 << QStringLiteral("290200");
    QTest::newRow("after leap day 2000") << 2000 << 3 << 1 << 36586 << QStringLiteral("010300");
    QTest::newRow("leap day 2024") << 2024 << 2 << 29 << 45351 << QStringLiteral("290224");
    QTest::newRow("2011-01-03") << 2011 << 1 << 3 << 40546 << QStringLiteral("030111");
}

void VltDateTest::serials()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, serial);
    QFETCH(QString, ddmmyy);
    QCOMPARE(EncodeDate(year, month, day), double(serial));
    const TCalendarDate expected { year, month, day };
    QCOMPARE(DecodeDate(serial), expected);
    // 23:06:16 is still the same day; before the epoch the time of day counts away from zero.
    const double withTime = serial >= 0 ? serial + 0.9627 : serial - 0.9627;
    QCOMPARE(DecodeDate(withTime), expected);
    QCOMPARE(QString::fromStdString(FormatDdMmYy(withTime)), ddmmyy);
}

void VltDateTest::wholeDaysTruncates()
{
    QCOMPARE(WholeDays(36892.9627), 36892);
    // Truncation goes toward zero; rounding down would give -2.
    QCOMPARE(WholeDays(-1.25), -1);
    // Truncate before subtracting: the raw difference, 30.2, would lose a day.
    QCOMPARE(WholeDays(36923.1) - WholeDays(36892.9), 31);
}

void VltDateTest::validDates()
{
    QVERIFY(IsValidDate(2000, 2, 29));
    QVERIFY(IsValidDate(2024, 2, 29));
    // Century years are leap only when divisible by 400, unlike 2000 above.
    QVERIFY(!IsValidDate(1900, 2, 29));
    QVERIFY(!IsValidDate(2023, 2, 29));
    QVERIFY(!IsValidDate(2023, 13, 1));
    QVERIFY(!IsValidDate(2023, 4, 31));
}

QTEST_APPLESS_MAIN(VltDateTest)
#include "VltDateTest.moc"
