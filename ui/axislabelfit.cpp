#include "ui/axislabelfit.h"

#include <QAbstractAxis>
#include <QChart>
#include <QFontMetricsF>

#include <algorithm>

using namespace QtCharts;

namespace {

// The chart library's padding around a label and the margin of its text box.
constexpr qreal kLabelPadding = 4.0;
constexpr qreal kTextMargin = 1.0;
// Its text box is 2 px taller than the font's height (the margin, and the line's layout).
constexpr qreal kTextBoxExtraHeight = 2.0;
// The dark theme's label size, and the smallest still legible.
constexpr qreal kLargestPoints = 12.0;
constexpr qreal kSmallestPoints = 7.0;
// Widest left-axis label reserved when sharing the width with the bottom axis.
const QString kWidestValueLabel = QStringLiteral("00000.0");

} // namespace

qreal FittingLabelPointSize(const QFont &font, const QString &widest, qreal length, int labelCount, bool vertical,
                            qreal maxPoints, qreal minPoints)
{
    if (labelCount < 1)
        return maxPoints;
    const qreal room = length / labelCount - 2 * kLabelPadding;
    QFont candidate = font;
    for (qreal points = maxPoints; points > minPoints; points -= 0.5) {
        candidate.setPointSizeF(points);
        const QFontMetricsF metrics(candidate);
        const qreal needed =
            vertical ? metrics.height() + kTextBoxExtraHeight : metrics.horizontalAdvance(widest) + kTextMargin;
        if (needed <= room)
            return points;
    }
    return minPoints;
}

namespace {

qreal LeftAxisWidth(QFont font)
{
    font.setPointSizeF(kLargestPoints);
    return QFontMetricsF(font).horizontalAdvance(kWidestValueLabel) + kTextMargin + 2 * kLabelPadding;
}

// The bottom axis' labels at the largest size, left out of the left axis' length.
qreal BottomAxisHeight(QFont font)
{
    font.setPointSizeF(kLargestPoints);
    return QFontMetricsF(font).height() + kTextMargin + 2 * kLabelPadding;
}

} // namespace

int FittingBottomLabelCount(const QFont &font, const QString &widest, qreal viewWidth, int labelCount)
{
    QFont smallest = font;
    smallest.setPointSizeF(kSmallestPoints);
    const qreal needed = QFontMetricsF(smallest).horizontalAdvance(widest) + kTextMargin + 2 * kLabelPadding;
    const qreal length = viewWidth - LeftAxisWidth(font);
    int count = labelCount;
    // A time label sits on its tick and may take the spacing between ticks.
    while (count > 2 && needed > length / (count - 1))
        count = (count + 1) / 2;
    return count;
}

int FittingValueLabelCount(const QFont &font, qreal viewHeight, int maxLabels)
{
    QFont smallest = font;
    smallest.setPointSizeF(kSmallestPoints);
    const qreal needed = QFontMetricsF(smallest).height() + kTextBoxExtraHeight + 2 * kLabelPadding;
    const qreal length = viewHeight - BottomAxisHeight(font);
    const int fitting = needed > 0 ? static_cast<int>(length / needed) : maxLabels;
    return std::clamp(fitting, 2, std::max(2, maxLabels));
}

void FitAxisLabelFonts(QChart *chart, const QSize &viewSize, int verticalSlots, int horizontalSlots,
                       const QString &widestBottomLabel)
{
    const QList<QAbstractAxis *> axes = chart->axes();
    if (axes.isEmpty())
        return;
    QFont font = axes.first()->labelsFont();
    // Each axis' length is the view's, less the other axis' labels at the largest size.
    font.setPointSizeF(kLargestPoints);
    const qreal bottomAxisHeight = BottomAxisHeight(font);
    const qreal leftAxisWidth = LeftAxisWidth(font);
    const qreal vertical = FittingLabelPointSize(font, QString(), viewSize.height() - bottomAxisHeight,
                                                 verticalSlots, true, kLargestPoints, kSmallestPoints);
    const qreal horizontal = FittingLabelPointSize(font, widestBottomLabel, viewSize.width() - leftAxisWidth,
                                                   horizontalSlots, false, kLargestPoints, kSmallestPoints);
    for (QAbstractAxis *axis : axes) {
        QFont fitted = axis->labelsFont();
        fitted.setPointSizeF(axis->orientation() == Qt::Vertical ? vertical : horizontal);
        if (axis->labelsFont() != fitted)
            axis->setLabelsFont(fitted);
    }
}
