#pragma once
// Answers every file dialog of the program while alive: with the queued
// answers first, then with `path` (empty = cancelled). Records each request.

#include "link/filedialog.h"

#include <QtCore/QList>
#include <QtCore/QQueue>
#include <QtCore/QString>

class FileDialogAnswer
{
public:
    explicit FileDialogAnswer(const QString &answer = QString())
        : path(answer)
    {
        filedialog::setHandler([this](const filedialog::Request &r) {
            requests << r;
            return answers.isEmpty() ? path : answers.dequeue();
        });
    }
    ~FileDialogAnswer() { filedialog::setHandler(nullptr); }
    FileDialogAnswer(const FileDialogAnswer &) = delete;
    FileDialogAnswer &operator=(const FileDialogAnswer &) = delete;

    QString path;
    QQueue<QString> answers;
    QList<filedialog::Request> requests;
};
