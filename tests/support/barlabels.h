#pragma once

#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QStringList>

#include <algorithm>

// The values an energy chart writes above its bars, shown or not, oldest bar
// first; its categories lie below the plot area.
inline QStringList BarLabelsOf(QtCharts::QChartView *view)
{
    QList<QGraphicsSimpleTextItem *> labels;
    for (QGraphicsItem *item : view->scene()->items()) {
        auto *text = dynamic_cast<QGraphicsSimpleTextItem *>(item);
        if (text && text->scenePos().y() < view->chart()->plotArea().bottom())
            labels << text;
    }
    std::sort(labels.begin(), labels.end(), [](QGraphicsSimpleTextItem *a, QGraphicsSimpleTextItem *b) {
        return a->scenePos().x() < b->scenePos().x();
    });
    QStringList texts;
    for (QGraphicsSimpleTextItem *label : labels)
        texts << label->text();
    return texts;
}
