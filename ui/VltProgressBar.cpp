// SPDX-License-Identifier: MIT
#include "VltProgressBar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace Vlt {

namespace {

// One level's pair of colours: paintEvent draws the middle rows in Color and blends towards
// ColorTo at the top and bottom rows.
struct TLevelColors
{
    QRgb Color;
    QRgb ColorTo;
};

// Indexed by the result of Level, so the entries must keep the order of its thresholds.
constexpr std::array<TLevelColors, 4> LevelColors { {
    { 0xFF00FF00, 0xFFE1FFE1 }, // green, below 70 %
    { 0xFFFFFF00, 0xFFFFFFCA }, // yellow, 70 % to 89 %
    { 0xFFFFA953, 0xFFFFD3A8 }, // orange, 90 % to 99 %
    { 0xFFFF0000, 0xFFFFCACA }, // red, 100 % and above
} };

const QColor BorderColor(0x80, 0x80, 0x80);
const QColor BackgroundColor(0xFF, 0xFF, 0xFF);

const TLevelColors& ColorsOf(int level)
{
    // The clamp keeps a level from outside within the table: -1 reads the first entry, 7 the last.
    return LevelColors[static_cast<std::size_t>(std::clamp(level, 0, 3))];
}

// Band `band` of 0..Steps-1 between the pale edge colour (band 0) and the strong middle one.
QColor BandColor(const QColor& to, const QColor& color, int band)
{
    // Dividing by Steps - 1 makes the last band hit the middle colour exactly. Yellow's blue
    // channel runs from 202 to 0, so band 4 gives 202 - 89 = 113.
    const auto mix
        = [band](int edge, int middle) { return edge + (middle - edge) * band / (TVltProgressBar::Steps - 1); };
    return QColor(mix(to.red(), color.red()), mix(to.green(), color.green()), mix(to.blue(), color.blue()));
}

} // namespace

TVltProgressBar::TVltProgressBar(QWidget* parent)
    : QWidget(parent)
{
}

void TVltProgressBar::SetMin(int min)
{
    FMin = min;
    update();
}

void TVltProgressBar::SetMax(int max)
{
    FMax = max;
    update();
}

void TVltProgressBar::SetPosition(int position)
{
    FPosition = position;
    update();
}

int TVltProgressBar::Percent(int position, int min, int max) noexcept
{
    // Subtracted as doubles, because the distance between two ints may not fit in an int.
    const double range = static_cast<double>(max) - static_cast<double>(min);
    // Equal limits would divide by zero below.
    if (range == 0)
        return 0;
    const double percent = std::round(static_cast<double>(position) * 100.0 / range);
    // Converting a double beyond the range of int is undefined, so it is clamped first.
    return static_cast<int>(std::clamp(percent, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

int TVltProgressBar::Level(int percent) noexcept
{
    // The tests must stay in ascending order, each relying on the one before having failed: 69
    // gives 0, 70 gives 1, 90 gives 2. Negative percentages give 0.
    if (percent < Level1Perc)
        return 0;
    if (percent < Level2Perc)
        return 1;
    if (percent < 100)
        return 2;
    return 3;
}

QColor TVltProgressBar::LevelColor(int level)
{
    return QColor::fromRgb(ColorsOf(level).Color);
}

QColor TVltProgressBar::LevelColorTo(int level)
{
    return QColor::fromRgb(ColorsOf(level).ColorTo);
}

QString TVltProgressBar::PercentText(int percent)
{
    return QString::number(percent) + QLatin1Char('%');
}

QRect TVltProgressBar::FillRect(const QSize& size, int percent)
{
    // A bar of 281 × 18 leaves 277 × 14 for the fill.
    const QRect inner(FillMargin, FillMargin, size.width() - 2 * FillMargin, size.height() - 2 * FillMargin);
    if (percent <= 0 || inner.isEmpty())
        return {};
    // Past 100 % the fill stays inside the bar.
    const int done = std::min(percent, 100);
    // With 277 pixels inside, 50 % is 138.5 and rounds to 139.
    const int width = static_cast<int>(std::lround(inner.width() * static_cast<double>(done) / 100.0));
    // A low percentage in a narrow bar can round to no pixel at all.
    if (width <= 0)
        return {};
    return QRect(inner.left(), inner.top(), width, inner.height());
}

void TVltProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);

    // Background and outline; the pixels outside the rounded corners are not painted, so the
    // parent shows there.
    const qreal radius = CornerSize / 2.0;
    QPainterPath outline;
    // The half-pixel inset centres the one-pixel pen on whole pixels, so the outline is not cut
    // off at the widget's edge.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(BorderColor, 1));
    painter.setBrush(BackgroundColor);
    painter.drawPath(outline);
    painter.setRenderHint(QPainter::Antialiasing, false);

    // Taken once, so that fill, colour and text agree.
    const int percent = Percent();
    const QRect fill = FillRect(size(), percent);
    if (!fill.isEmpty()) {
        const int level = Level(percent);
        const QColor color = LevelColor(level);
        const QColor colorTo = LevelColorTo(level);
        // Row by row: the distance from the nearer edge, as a share of the distance from an edge to
        // the middle, picks one of the half's bands.
        const double half = (fill.height() - 1) / 2.0;
        for (int row = 0; row < fill.height(); ++row) {
            const int fromEdge = std::min(row, fill.height() - 1 - row);
            // At 14 rows half is 6.5: row 0 gets band 0, row 3 band 4, rows 6 and 7 band 9. At 15
            // rows the middle row computes 10, which the cap turns into 9. A single row has half 0
            // and takes the strong colour instead of dividing by zero.
            const int band = half > 0 ? std::min(Steps - 1, static_cast<int>(fromEdge * Steps / half)) : Steps - 1;
            painter.fillRect(QRect(fill.left(), fill.top() + row, fill.width(), 1), BandColor(colorTo, color, band));
        }
    }

    // Drawn last, so the text lies over the fill.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, PercentText(percent));
}

} // namespace Vlt
