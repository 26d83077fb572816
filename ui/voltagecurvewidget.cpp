#include "ui/voltagecurvewidget.h"

#include <QLineSeries>
#include <QValueAxis>

namespace {

const QString kSuffix = QStringLiteral("_V");
constexpr double kFloor = 250.0;

} // namespace

VoltageCurveWidget::VoltageCurveWidget(QWidget *parent) : CommonCurveView(parent)
{
    m_name = QStringLiteral("voltage");
    BuildChart();
    m_series->setColor(QColor(0, 0, 255));
    m_valueAxis->setLabelFormat(QStringLiteral("%.0f"));
}

double VoltageCurveWidget::YMin()
{
    return 0.0;
}

double VoltageCurveWidget::YMax()
{
    return m_upperBound;
}

bool VoltageCurveWidget::LatestPoint(double &value, qint64 &msecs)
{
    return LatestPointOf(kSuffix, m_upperBound, value, msecs);
}

void VoltageCurveWidget::LoadWindow()
{
    LoadWindowOf(kSuffix, m_timeUnit == UnitDay, false);
}

void VoltageCurveWidget::LoadReducedWindow()
{
    LoadWindowOf(kSuffix, true, true);
}

void VoltageCurveWidget::RecomputeYMax()
{
    RecomputeYMaxOf(kSuffix, kFloor, m_upperBound);
}
