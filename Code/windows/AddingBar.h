#pragma once

#include <functional>

#include <QWidget>

class QLabel;
class QPushButton;

// Shown over the source list's caption while files are being added: how
// many of them have been read, and a button that stops the adding.
class TAddingBar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAddingBar)

public:
    // Placed over the caption line above the list, in the list's window.
    explicit TAddingBar(QWidget *list);

    void ShowCount(int read, int total);
    // Says that Convert was pressed and starts once the files are added.
    void ShowConvertWaiting();

    QLabel *lblAddingCount = nullptr;
    QPushButton *btnStopAdding = nullptr;
    std::function<void()> OnStop;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Place();

    QWidget *m_list;
    bool m_convertWaiting = false;
    int m_read = 0;
    int m_total = 0;
};
