#pragma once
// Answers every message box at once and keeps what was asked, so tests can
// assert on texts and buttons without a blocking dialog. Restores the real
// box when it goes out of scope.

#include "link/prompt.h"

#include <QtCore/QList>
#include <QtCore/QQueue>

class PromptRecorder
{
public:
    PromptRecorder();
    ~PromptRecorder();

    // Stands for Esc or the box's close button: the recorder answers what the
    // real box would give then (Cancel when offered, NoButton for a request
    // with escapeAnswersNothing, else the box's own escape button).
    static constexpr QMessageBox::StandardButton kEscape = QMessageBox::Escape;
    static QMessageBox::StandardButton escapeAnswer(const prompt::Request &request);

    // Answers used in order; once they run out, defaultAnswer is given.
    void queueAnswer(QMessageBox::StandardButton answer) { answers.enqueue(answer); }
    void setDefaultAnswer(QMessageBox::StandardButton answer) { defaultAnswer = answer; }

    const QList<prompt::Request> &requests() const { return recorded; }
    int count() const { return recorded.size(); }
    QStringList texts() const;
    void clear() { recorded.clear(); }

private:
    QList<prompt::Request> recorded;
    QQueue<QMessageBox::StandardButton> answers;
    QMessageBox::StandardButton defaultAnswer = QMessageBox::Ok;
};
