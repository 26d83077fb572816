#pragma once

#include "ui/commoncurveview.h"

// The power curve of the current meter (series port + "_P").
class PowerCurveWidget : public CommonCurveView {
    Q_OBJECT
public:
    explicit PowerCurveWidget(QWidget *parent = nullptr);

protected:
    double YMin() override;
    double YMax() override;
    bool LatestPoint(double &value, qint64 &msecs) override;
    void LoadWindow() override;
    void LoadReducedWindow() override;
    void RecomputeYMax() override;

private:
    double m_upperBound = 1.0;
};
