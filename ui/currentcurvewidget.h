#pragma once

#include "ui/commoncurveview.h"

// The current curve of the current meter (series port + "_I").
class CurrentCurveWidget : public CommonCurveView {
    Q_OBJECT
public:
    explicit CurrentCurveWidget(QWidget *parent = nullptr);
};
