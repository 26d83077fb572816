#include "ui/powercurvewidget.h"

#include <QLineSeries>
#include <QValueAxis>

namespace {

const QString kSuffix = QStringLiteral("_P");
constexpr double kFloor = 1.0;

} // namespace

PowerCurveWidget::PowerCurveWidget(QWidget *parent) : CommonCurveView(parent)
{
    m_name = QStringLiteral("power");
    BuildChart();
    m_series->setColor(QColor(255, 255, 0));
}

double PowerCurveWidget::YMin()
{
    return 0.0;
}

double PowerCurveWidget::YMax()
{
    return m_upperBound;
}

bool PowerCurveWidget::LatestPoint(double &value, qint64 &msecs)
{
    return LatestPointOf(kSuffix, m_upperBound, value, msecs);
}

void PowerCurveWidget::LoadWindow()
{
    LoadWindowOf(kSuffix, m_timeUnit == UnitDay, false);
}

void PowerCurveWidget::LoadReducedWindow()
{
    LoadWindowOf(kSuffix, true, true);
}

void PowerCurveWidget::RecomputeYMax()
{
    RecomputeYMaxOf(kSuffix, kFloor, m_upperBound);
}
