/*
 * Stands in for the real message boxes while a recorder lives: its handler stores each request,
 * then replies from the queue or, once that is empty, with the default.
 */
#include "promptrecorder.h"

PromptRecorder::PromptRecorder()
{
    prompt::setHandler([this](const prompt::Request &r) {
        recorded << r;
        const QMessageBox::StandardButton answer = answers.isEmpty() ? defaultAnswer : answers.dequeue();
        return answer == kEscape ? escapeAnswer(r) : answer;
    });
}

QMessageBox::StandardButton PromptRecorder::escapeAnswer(const prompt::Request &r)
{
    if (r.buttons & QMessageBox::Cancel)
        return QMessageBox::Cancel;
    if (r.escapeAnswersNothing || !r.customButtons.isEmpty())
        return QMessageBox::NoButton;
    // QMessageBox's own choice: the only button, else No.
    const QMessageBox::StandardButtons buttons = r.buttons;
    // Only a set of exactly one button equals a single bit: Ok alone gives Ok, while Ok with Yes
    // matches none and ends as NoButton.
    for (int bit = 0; bit < 32; ++bit) {
        const auto b = QMessageBox::StandardButton(1u << bit);
        if (buttons == b)
            return b;
    }
    return (buttons & QMessageBox::No) ? QMessageBox::No : QMessageBox::NoButton;
}

PromptRecorder::~PromptRecorder()
{
    prompt::setHandler(nullptr);
}

QStringList PromptRecorder::texts() const
{
    QStringList out;
    for (const auto &r : recorded)
        out << r.text;
    return out;
}
