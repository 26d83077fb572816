#include "ui/currentcurvewidget.h"

#include <QLineSeries>
#include <QValueAxis>

namespace {

const QString kSuffix = QStringLiteral("_I");
constexpr double kFloor = 1.0;

} // namespace

CurrentCurveWidget::CurrentCurveWidget(QWidget *parent) : CommonCurveView(parent)
{
    m_name = QStringLiteral("current");
    BuildChart();
    m_series->setColor(QColor(255, 0, 0));
}

double CurrentCurveWidget::YMin()
{
    return 0.0;
}

double CurrentCurveWidget::YMax()
{
    return m_upperBound;
}

bool CurrentCurveWidget::LatestPoint(double &value, qint64 &msecs)
{
    return LatestPointOf(kSuffix, m_upperBound, value, msecs);
}

void CurrentCurveWidget::LoadWindow()
{
    LoadWindowOf(kSuffix, m_timeUnit == UnitDay, false);
}

void CurrentCurveWidget::LoadReducedWindow()
{
    LoadWindowOf(kSuffix, true, true);
}

void CurrentCurveWidget::RecomputeYMax()
{
    RecomputeYMaxOf(kSuffix, kFloor, m_upperBound);
}
