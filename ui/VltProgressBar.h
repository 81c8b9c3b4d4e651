// SPDX-License-Identifier: MIT
#pragma once
// The run's progress bar: a white, grey-outlined, round-cornered bar with a fill shaded in the
// colour of how far the run has come, and the percentage written over it.

#include <QColor>
#include <QString>
#include <QWidget>

namespace Vlt {

class TVltProgressBar : public QWidget
{
    Q_OBJECT

public:
    // Percentage thresholds of the colour levels.
    static constexpr int Level1Perc = 70;
    static constexpr int Level2Perc = 90;
    static constexpr int Steps = 10; // shading bands in each half of the fill
    static constexpr int FillMargin = 2; // pixels between the bar's edge and the fill
    static constexpr int CornerSize = 6; // width and height of the corner ellipse

    explicit TVltProgressBar(QWidget* parent = nullptr);

    int Min() const noexcept { return FMin; }
    int Max() const noexcept { return FMax; }
    int Position() const noexcept { return FPosition; }
    // Each setter schedules a repaint; call repaint() to show the change at once.
    void SetMin(int min);
    void SetMax(int max);
    void SetPosition(int position);

    // The percentage shown now.
    int Percent() const noexcept { return Percent(FPosition, FMin, FMax); }
    // Position × 100 / (Max − Min) rounded to the nearest integer, halves away from zero; 0 when
    // Max equals Min. Nothing is clamped except to the range of int.
    static int Percent(int position, int min, int max) noexcept;
    // The colour level 0..3 of a percentage.
    static int Level(int percent) noexcept;
    // The strong colour of a level (the middle row of the fill) and its paler one (the edges).
    static QColor LevelColor(int level);
    static QColor LevelColorTo(int level);
    // The text written over the bar: the percentage followed by "%".
    static QString PercentText(int percent);
    // Where the fill of a percentage lies in a bar of `size`; empty when the percentage is 0 or less.
    static QRect FillRect(const QSize& size, int percent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FMin = 0;
    int FMax = 100;
    int FPosition = 50;
};

} // namespace Vlt
