#pragma once

#include <QFont>
#include <QSize>
#include <QString>
#include <QtCharts/qchartglobal.h>

QT_CHARTS_BEGIN_NAMESPACE
class QChart;
QT_CHARTS_END_NAMESPACE

// The chart library replaces an axis label by "..." as soon as the label's box
// is larger than its share of the axis (axis length / slots, less 4 px padding
// on each side). The dark theme's 12 pt labels need about 30 px per value-axis
// tick, more than a curve gets in a maximised window on a small screen, so the
// charts pick the largest label size that fits their size.

// Largest point size from maxPoints down to minPoints (in steps of 0.5) at which
// `labelCount` labels as wide as `widest` fit along `length` px, stacked when
// `vertical`, side by side otherwise; minPoints when none fits.
[[nodiscard]] qreal FittingLabelPointSize(const QFont &font, const QString &widest, qreal length, int labelCount,
                                          bool vertical, qreal maxPoints, qreal minPoints);

// How many of `labelCount` evenly spaced bottom-axis labels as wide as
// `widest` fit a chart `viewWidth` px wide at the smallest legible size:
// labelCount when they do, else every other one (n -> (n + 1) / 2, so the
// ticks stay on the same spacing), down to 2.
[[nodiscard]] int FittingBottomLabelCount(const QFont &font, const QString &widest, qreal viewWidth, int labelCount);

// How many stacked value-axis labels, at most maxLabels and at least 2, fit a
// chart `viewHeight` px high at the smallest legible size, beside its bottom
// axis: more ticks than that and the library elides every one of them.
[[nodiscard]] int FittingValueLabelCount(const QFont &font, qreal viewHeight, int maxLabels);

// Sets the labels font size of each axis of a chart shown at `viewSize`: its
// left axis has `verticalSlots` labels, its bottom axis `horizontalSlots`
// labels no wider than `widestBottomLabel`.
void FitAxisLabelFonts(QtCharts::QChart *chart, const QSize &viewSize, int verticalSlots, int horizontalSlots,
                       const QString &widestBottomLabel);
