#pragma once

#include <QLabel>

// A one-line label that never wraps nor widens its column: text that does
// not fit is cut at its end with "…" and shown whole as its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The text as drawn now.
    [[nodiscard]] QString ShownText() const;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void UpdateTip();
};
