#pragma once

#include "ui/commoncurveview.h"

// The current curve of the current meter (series port + "_I").
class CurrentCurveWidget : public CommonCurveView {
    Q_OBJECT
public:
    explicit CurrentCurveWidget(QWidget *parent = nullptr);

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
