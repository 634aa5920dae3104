#include "promptrecorder.h"

PromptRecorder::PromptRecorder()
{
    prompt::setHandler([this](const prompt::Request &r) {
        m_requests << r;
        return m_answers.isEmpty() ? m_default : m_answers.dequeue();
    });
}

PromptRecorder::~PromptRecorder()
{
    prompt::setHandler(nullptr);
}

QStringList PromptRecorder::texts() const
{
    QStringList out;
    for (const auto &r : m_requests)
        out << r.text;
    return out;
}
