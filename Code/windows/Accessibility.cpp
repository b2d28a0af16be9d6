#include "Accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSizeGrip>

namespace {

// A picture of the skin: a label that shows a pixmap and no words.
bool IsPicture(const QWidget *widget)
{
    const auto *label = qobject_cast<const QLabel *>(widget);
    return label && label->text().isEmpty() && !label->pixmap().isNull();
}

bool Exposed(const QWidget *widget)
{
    if (widget->isWindow() || widget->isHidden() || IsPicture(widget) || qobject_cast<const QSizeGrip *>(widget))
        return false;
    // The regions beside the segment bar's thumbs take mouse clicks only;
    // the thumbs themselves carry the segment for the keyboard.
    return !widget->inherits("TBarRegion");
}

// A widget whose children are given to screen readers as the user sees them.
class TShownChildrenAccessible final : public QAccessibleWidget
{
public:
    TShownChildrenAccessible(QWidget *widget, QAccessible::Role role, const QString &name = QString())
        : QAccessibleWidget(widget, role), m_name(name)
    {
    }

    int childCount() const override { return int(Shown().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> shown = Shown();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(Shown().indexOf(qobject_cast<QWidget *>(child->object())));
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && !m_name.isEmpty() && widget()->accessibleName().isEmpty())
            return m_name;
        return QAccessibleWidget::text(t);
    }

private:
    QList<QWidget *> Shown() const
    {
        QList<QWidget *> shown;
        for (QObject *object : widget()->children()) {
            auto *child = qobject_cast<QWidget *>(object);
            if (child && Exposed(child))
                shown << child;
        }
        return shown;
    }

    QString m_name;
};

// A choice box named by its caption (its accessible name) whose value is
// the item it shows. The toolkit's own gives the item as the name on this
// system and leaves the caption to a relation that readers do not all follow.
class TChoiceBoxAccessible final : public QAccessibleWidget
{
public:
    explicit TChoiceBoxAccessible(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Box()->isEditable() && Box()->lineEdit() ? Box()->lineEdit()->text() : Box()->currentText();
        if (t == QAccessible::Name && !Box()->accessibleName().isEmpty())
            return Box()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    // The list of items that drops down, and the edit field of a box that
    // takes typing.
    int childCount() const override { return int(Parts().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QObject *> parts = Parts();
        return index >= 0 && index < parts.size() ? QAccessible::queryAccessibleInterface(parts[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(Parts().indexOf(child->object())) : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }

private:
    QComboBox *Box() const { return static_cast<QComboBox *>(widget()); }

    QList<QObject *> Parts() const
    {
        QList<QObject *> parts;
        if (Box()->view())
            parts << Box()->view();
        if (Box()->isEditable() && Box()->lineEdit())
            parts << Box()->lineEdit();
        return parts;
    }
};

QAccessibleInterface *Factory(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("TFrmMainForm"))
        return new TShownChildrenAccessible(widget, QAccessible::Window);
    if (className == QLatin1String("TfrmConverting") || className == QLatin1String("TfrmOption"))
        return new TShownChildrenAccessible(widget, QAccessible::Dialog);
    if (className == QLatin1String("TDSVideoWindow"))
        return new TShownChildrenAccessible(widget, QAccessible::Animation, QStringLiteral("Preview"));
    if (className == QLatin1String("TSegmentBar"))
        return new TShownChildrenAccessible(widget, QAccessible::Grouping, QStringLiteral("Segment to convert"));
    if (className == QLatin1String("QComboBox"))
        return new TChoiceBoxAccessible(static_cast<QComboBox *>(widget));
    if (className == QLatin1String("TSegmentThumb"))
        return new QAccessibleWidget(widget, QAccessible::Slider);
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(Factory);
}
