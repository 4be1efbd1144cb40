#include "designedwidgets.h"

#include <algorithm>
#include <vector>

#include <QPushButton>
#include <QWidget>

Qt::WindowFlags DesignFlags(const WindowDesign::Form& form, Qt::WindowType kind)
{
    Qt::WindowFlags flags = kind | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (form.MinimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    return flags;
}

void ApplyDesign(QWidget& window, const WindowDesign::Form& form)
{
    window.setWindowTitle(DesignText(form.Caption));
    window.setFixedSize(form.ClientWidth, form.ClientHeight);
}

QPushButton* MakeButton(QWidget* parent, const WindowDesign::Control& design)
{
    auto* button = new QPushButton(DesignText(design.Text), parent);
    button->setGeometry(DesignPlace(design.Place));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QWidget* SetTabOrder(std::initializer_list<DesignedWidget> widgets)
{
    std::vector<const DesignedWidget*> order;
    for (const DesignedWidget& widget : widgets)
        if (widget.Design.TabOrder != WindowDesign::NoTabStop)
            order.push_back(&widget);
    std::sort(order.begin(), order.end(), [](const DesignedWidget* a, const DesignedWidget* b) {
        return a->Design.TabOrder < b->Design.TabOrder;
    });
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget, order[i]->Widget);
    return order.empty() ? nullptr : order.front()->Widget;
}
