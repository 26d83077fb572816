#pragma once

#include "ui/commoncurveview.h"

// The voltage curve of the current meter (series port + "_V").
class VoltageCurveWidget : public CommonCurveView {
    Q_OBJECT
public:
    explicit VoltageCurveWidget(QWidget *parent = nullptr);

protected:
    double YMin() override;
    double YMax() override;
    bool LatestPoint(double &value, qint64 &msecs) override;
    void LoadWindow() override;
    void LoadReducedWindow() override;
    void RecomputeYMax() override;

private:
    double m_upperBound = 220.0;
};
