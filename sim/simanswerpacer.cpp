/*
 * Sends a simulated amplifier's held answers chunk by chunk against a clock the caller passes in,
 * with the faults read from text. noteRequests records newly held answers; act starts and steps
 * those due, forgets what the amplifier no longer holds, then sends queued repeats; nextDueMs
 * gives the time for the following act. The amplifier's held transfers decide whether an answer
 * still exists, and answers and order are pruned to match. Threaded answers each keep a due time,
 * while serial ones share serialNextMs and go from the front of order.
 */
#include "sim/simanswerpacer.h"

#include "sim/protocol.h"
#include "sim/simamp.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

// Each keyword consumes its arguments by advancing i, and unknown words are skipped. A missing or
// unreadable number becomes 0, which for drop or pause never matches, because sent is at least 1
// when they are compared.
SimAnswerPacer::Fault SimAnswerPacer::Fault::parse(const QString &text)
{
    Fault f;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        const QString &w = words.at(i);
        auto number = [&](int at) { return words.value(at).toLongLong(); };
        if (w == QLatin1String("ignore")) {
            f.ignore = true;
        } else if (w == QLatin1String("late")) {
            f.lateMs = number(++i);
        } else if (w == QLatin1String("drop")) {
            f.dropAfter = int(number(++i));
        } else if (w == QLatin1String("pause")) {
            f.pauseAt = int(number(++i));
            f.pauseMs = number(++i);
            // A drop after a pause belongs to it unless a number follows. "pause 5 35000 drop"
            // sets dropAfterPause; in "pause 5 35000 drop 7" the drop is left for the next turn of
            // the loop and sets dropAfter to 7. The test against "0" is needed because toInt also
            // gives 0 for text that is no number.
            if (words.value(i + 1) == QLatin1String("drop") && words.value(i + 2).toInt() == 0
                && words.value(i + 2) != QLatin1String("0")) {
                f.dropAfterPause = true;
                ++i;
            }
        } else if (w == QLatin1String("repeat")) {
            f.repeat = true;
        } else if (w == QLatin1String("twice")) {
            f.twice = true;
        } else if (w == QLatin1String("recopy")) {
            f.recopy = true;
        } else if (w == QLatin1String("double")) {
            f.doubleAt = int(number(++i));
        } else if (w == QLatin1String("stale")) {
            f.staleChunk = int(number(++i));
        } else if (w == QLatin1String("beside")) {
            f.beside = true;
        } else if (w == QLatin1String("mixed")) {
            f.mixed = true;
        } else if (w == QLatin1String("restart")) {
            f.restartAt = int(number(++i));
        } else if (w == QLatin1String("echo")) {
            const QString what = words.value(++i);
            f.echoes.append({what, number(++i)});
        } else if (w == QLatin1String("endless")) {
            f.endless = true;
        } else if (w == QLatin1String("again")) {
            f.again = words.value(++i);
        } else if (w == QLatin1String("loss")) {
            f.lossAt = int(number(++i));
        } else if (w == QLatin1String("resend")) {
            const QString what = words.value(++i);
            if (what == QLatin1String("old")) {
                const int later = int(number(++i));
                f.oldResends.append({later, number(++i)});
            } else {
                f.resends.append({what, number(++i)});
            }
        }
    }
    return f;
}

void SimAnswerPacer::noteRequests(qint64 nowMs)
{
    // Answers of a connection that ended went with it: the file service is
    // free for the next connection's requests at once.
    const quint64 connection = amp->connectionNumber();
    // A copy, because forget removes ids from order during the loop.
    const QList<quint64> known = order;
    bool gone = false;
    for (quint64 id : known) {
        if (answers.value(id).connection != connection) {
            forget(id, nowMs);
            gone = true;
        }
    }
    if (gone && !threaded)
        serialNextMs = nowMs;
    const QList<SimAmp::HeldTransfer> held = amp->heldTransfers();
    // Gathered before the main loop, so that an answer is known as a directory whichever of its
    // transfers comes first there.
    QSet<quint64> directories;
    for (const SimAmp::HeldTransfer &t : held) {
        if (t.name.isEmpty())
            directories.insert(t.answer);
    }
    QSet<quint64> seen;
    int fresh = 0;
    for (const SimAmp::HeldTransfer &t : held) {
        if (seen.contains(t.answer))
            continue;
        seen.insert(t.answer);
        // Copies made by start are held by the amplifier too, but must not count as requests.
        if (answers.contains(t.answer) || partners.contains(t.answer))
            continue;
        Answer a;
        a.connection = amp->connectionNumber();
        a.requestedMs = nowMs;
        a.library = directories.contains(t.answer);
        const QString key = a.library ? QString() : t.name;
        // The first request of a key gets number 0, the second 1; all directories share the empty
        // key and so one counter.
        const int number = requestsOf.value(key, 0);
        requestsOf.insert(key, number + 1);
        a.key = key;
        a.number = number;
        a.sentBefore = chunks + resends;
        if (faultOf)
            a.fault = Fault::parse(faultOf(key, number));
        answers.insert(t.answer, a);
        order.append(t.answer);
        ++fresh;
    }
    if (fresh == 0)
        return;
    // Requests noted in one call count together: with requestsLeft 2, one new request leaves the
    // resend waiting and another releases it. With afterMs set the delay runs from now; otherwise
    // dueMs still counts from the answer's end and may already be past, so that the resend goes at
    // the next act.
    for (Resend &r : pendingResends) {
        if (r.requested)
            continue;
        r.requestsLeft -= fresh;
        if (r.requestsLeft > 0)
            continue;
        r.requested = true;
        if (r.afterMs >= 0)
            r.dueMs = nowMs + r.afterMs;
    }
    // A repeated last chunk comes once the next request is there, on the
    // connection it belongs to.
    if (!repeatChunk.isEmpty() && repeatConnection == amp->connectionNumber()) {
        amp->stepAnswer(amp->holdChunk(repeatName, repeatTotal, repeatChunk));
        ++resends;
    }
    // Cleared even when unsent, so that a chunk of an ended connection does not turn up on a later
    // one.
    repeatChunk.clear();
    // A negative time means the serial queue is idle; a new request wakes it.
    if (!threaded && serialNextMs < 0)
        serialNextMs = nowMs;
}

// Removes the records of an answer and takes its partner down with it. A copy made by "twice"
// waits while its original is in answers, so this also lets the copy begin. If the answer was the
// serial one in progress, the next may not start before lastEndMs.
void SimAnswerPacer::forget(quint64 id, qint64 nowMs)
{
    const quint64 partner = answers.value(id).partner;
    if (partner) {
        amp->dropHeldAnswer(partner);
        partners.remove(partner);
    }
    answers.remove(id);
    order.removeAll(id);
    if (id == current) {
        current = 0;
        lastEndMs = nowMs;
    }
}

// The records in answers and order stay until the answer is forgotten, so the caller's reference
// to it remains valid.
void SimAnswerPacer::drop(quint64 id, const Answer &a)
{
    amp->dropHeldAnswer(id);
    if (a.partner)
        amp->dropHeldAnswer(a.partner);
}

bool SimAnswerPacer::start(quint64 id, Answer &a, qint64 nowMs)
{
    a.started = true;
    ++begun;
    if (a.fault.ignore) {
        amp->dropHeldAnswer(id);
        return false;
    }
    if (a.fault.beside || a.fault.mixed) {
        a.partner = amp->copyHeldAnswer(id, a.fault.mixed);
        if (a.partner)
            partners.insert(a.partner);
    }
    // The copy gets a default Fault, so it is not copied again. It stands right behind its
    // original in order, so the serial queue sends it before later requests. Taking over
    // sentBefore makes the original's chunks count against it, which keeps sentWhole from being
    // told of the copy.
    if (a.fault.twice) {
        const quint64 copy = amp->copyHeldAnswer(id);
        if (copy) {
            Answer again;
            again.connection = a.connection;
            again.requestedMs = a.requestedMs;
            again.library = a.library;
            again.key = a.key;
            again.number = a.number;
            again.sentBefore = a.sentBefore;
            again.after = id;
            answers.insert(copy, again);
            order.insert(order.indexOf(id) + 1, copy);
        }
    }
    if (a.fault.endless)
        amp->setHeldAnswerEndless(id);
    if (!a.fault.again.isEmpty())
        amp->repeatHeldFile(id, a.fault.again);
    const QList<Sent> earlier = earlierAnswers.value(a.key);
    // The index is clamped: "stale 9" after an earlier answer of 4 chunks sends index 3. Without
    // an earlier answer under this key nothing is sent.
    if (a.fault.staleChunk >= 0 && !earlier.isEmpty()) {
        const Sent &c = earlier.at(qMin(a.fault.staleChunk, int(earlier.size()) - 1));
        amp->stepAnswer(amp->holdChunk(c.name, c.total, c.bytes));
        ++resends;
    }
    a.dueMs = nowMs;
    return true;
}

void SimAnswerPacer::step(quint64 id, Answer &a, qint64 nowMs)
{
    for (int i = 0; i < qMax(1, chunksPerStep); ++i) {
        if (!stepOne(id, a, nowMs))
            return;
    }
}

// One chunk of the answer; false when the answer has ended (sent whole,
// dropped, or its connection gone) or waits longer than the chunks' gap.
bool SimAnswerPacer::stepOne(quint64 id, Answer &a, qint64 nowMs)
{
    // Set by a pause that ends in a drop: the silence is over, and the rest is abandoned instead
    // of sent.
    if (a.dropAtNext) {
        drop(id, a);
        return false;
    }
    QList<SimAmp::HeldTransfer> mine;
    for (const SimAmp::HeldTransfer &t : amp->heldTransfers()) {
        if (t.answer == id)
            mine.append(t);
    }
    if (mine.isEmpty())
        return false;
    // Copied before stepAnswer moves the answer on, since the faults below still need the chunk
    // just sent.
    const SimAmp::HeldTransfer head = mine.first();
    const bool lastOfFile = head.name.isEmpty() || head.sent + qMax(1, int(head.next.size())) >= head.size;
    if (!head.name.isEmpty())
        a.sentChunks.append({head.name, head.size, head.next});
    if (a.fault.repeat && mine.size() == 1 && !head.name.isEmpty() && lastOfFile) {
        repeatName = head.name;
        repeatTotal = head.size;
        repeatChunk = head.next;
        repeatConnection = amp->connectionNumber();
    }
    amp->stepAnswer(id);
    ++a.sent;
    ++chunks;
    if (a.fault.doubleAt == a.sent && !head.name.isEmpty()) {
        amp->stepAnswer(amp->holdChunk(head.name, head.size, head.next));
        ++resends;
    }
    // The partner's chunk raises chunks but not a.sent, so an answer with a partner does not pass
    // the sentWhole test.
    if (a.partner && amp->stepAnswer(a.partner))
        ++chunks;
    // a.sent runs on after a restart, so later counts include the chunks before it: "restart 3
    // drop 5" sends three chunks, then two from the beginning, then drops.
    if (a.fault.restartAt == a.sent && !a.restarted)
        a.restarted = amp->restartHeldAnswer(id);
    if (a.fault.lossAt == a.sent) {
        amp->dropConnection();
        return false;
    }
    int left = 0;
    for (const SimAmp::HeldTransfer &t : amp->heldTransfers())
        left += t.answer == id;
    // Only an answer that runs out here schedules resends; one that was dropped or lost its
    // connection returns elsewhere.
    if (left == 0) {
        scheduleResends(a, nowMs);
        // Nothing else went out if the totals grew by exactly this answer's own chunks: from 40 to
        // 52 for 12 sent. A single resend in between makes it 53, and sentWhole is not called.
        if (sentWhole && chunks + resends - a.sentBefore == a.sent && !a.restarted)
            sentWhole(a.key, a.number);
        return false;
    }
    const qint64 usual = a.library ? (lastOfFile ? fileGapMs : 0) : chunkGapMs;
    qint64 gap = usual;
    // At the same count a drop wins over a pause, and the answer's own pause over everyPauseAt.
    if (a.fault.dropAfter == a.sent) {
        drop(id, a);
        return false;
    }
    if (a.fault.pauseAt == a.sent) {
        gap = a.fault.pauseMs;
        a.dropAtNext = a.fault.dropAfterPause;
    } else if (everyPauseAt == a.sent) {
        gap = everyPauseMs;
    }
    // Chunks of one batch all count from the same nowMs, so only one gap follows them: three
    // chunks at 1000 with a gap of 300 put the next batch at 1300.
    a.dueMs = nowMs + gap;
    // A library's next file comes after its gap, not in the same batch.
    return gap == usual && !(a.library && lastOfFile);
}

void SimAnswerPacer::scheduleResends(const Answer &a, qint64 nowMs)
{
    // Kept for "stale", replacing the chunks of the previous answer for that file.
    if (!a.library && !a.sentChunks.isEmpty())
        earlierAnswers.insert(a.key, a.sentChunks);
    if (a.fault.recopy && !a.library && !a.sentChunks.isEmpty()) {
        // The same bytes again, cut otherwise.
        QByteArray bytes;
        for (const Sent &c : a.sentChunks)
            bytes += c.bytes;
        // Chunks of 1000, 1000 and 400 bytes become four pieces of 500 and one of 400, due 300 to
        // 1500 ms after the end with a gap of 300.
        const int piece = qMax(1, int(a.sentChunks.first().bytes.size()) / 2);
        for (int at = 0, i = 1; at < bytes.size(); at += piece, ++i) {
            Resend r;
            r.connection = a.connection;
            r.dueMs = nowMs + qint64(i) * chunkGapMs;
            r.requested = true;
            r.name = a.sentChunks.first().name;
            r.total = a.sentChunks.first().total;
            r.bytes = bytes.mid(at, piece);
            pendingResends.append(r);
        }
    }
    QList<QPair<QString, qint64>> wanted = a.fault.resends;
    for (qint64 ms : resendLastMs)
        wanted.append({QStringLiteral("last"), ms});
    for (const auto &old : a.fault.oldResends) {
        if (a.sentChunks.isEmpty())
            continue;
        const Sent &c = a.sentChunks.at(int(a.sentChunks.size()) / 2);
        Resend r;
        r.connection = a.connection;
        r.requestsLeft = qMax(1, old.first);
        r.afterMs = old.second;
        r.name = c.name;
        r.total = c.total;
        r.bytes = c.bytes;
        pendingResends.append(r);
    }
    // Echoes come on their own, whether a request follows or not.
    const int waiting = int(wanted.size());
    wanted += a.fault.echoes;
    wanted += echoMs;
    for (int i = 0; i < wanted.size(); ++i) {
        const auto &w = wanted.at(i);
        Resend r;
        r.connection = a.connection;
        r.dueMs = nowMs + w.second;
        r.requested = i >= waiting;
        if (w.first == QLatin1String("mark")) {
            if (!a.library)
                continue;
            r.mark = true;
        } else {
            if (a.sentChunks.isEmpty())
                continue;
            // Five chunks give index 2 for "middle"; a word other than "mark" or "middle" means
            // the last chunk.
            const int at = w.first == QLatin1String("middle") ? int(a.sentChunks.size()) / 2 : int(a.sentChunks.size()) - 1;
            const Sent &c = a.sentChunks.at(at);
            r.name = c.name;
            r.total = c.total;
            r.bytes = c.bytes;
        }
        pendingResends.append(r);
    }
}

void SimAnswerPacer::sendResends(qint64 nowMs)
{
    // In the order they were made: a copy's chunks due at once go in order.
    for (int i = 0; i < pendingResends.size();) {
        // A copy, because the entry is removed before its bytes are sent; i then stays put, as the
        // next entry has moved into its place.
        const Resend r = pendingResends.at(i);
        if (r.connection != amp->connectionNumber()) {
            pendingResends.removeAt(i);
            continue;
        }
        if (!r.requested || r.dueMs > nowMs) {
            ++i;
            continue;
        }
        pendingResends.removeAt(i);
        ++resends;
        if (r.mark)
            amp->report(simproto::Msg::DirectoryDone);
        else
            amp->stepAnswer(amp->holdChunk(r.name, r.total, r.bytes));
    }
}

qint64 SimAnswerPacer::nextDueMs() const
{
    qint64 next = -1;
    for (const Resend &r : pendingResends) {
        // A resend still waiting for a request has no time of its own and must not wake the
        // caller.
        if (r.requested && r.connection == amp->connectionNumber() && (next < 0 || r.dueMs < next))
            next = r.dueMs;
    }
    const qint64 answer = answerDueMs();
    return answer >= 0 && (next < 0 || answer < next) ? answer : next;
}

qint64 SimAnswerPacer::answerDueMs() const
{
    if (!threaded)
        return order.isEmpty() ? -1 : serialNextMs;
    qint64 next = -1;
    for (const Answer &a : answers) {
        if (waitsForItsOriginal(a))
            continue;
        // Must match the start condition in actOnAnswers, or the caller would be woken when
        // nothing can begin. Requested at 2000 with lateMs 500 and "late 31000", an answer begins
        // at 33500.
        const qint64 at = a.started ? a.dueMs : a.requestedMs + lateMs + a.fault.lateMs;
        if (at >= 0 && (next < 0 || at < next))
            next = at;
    }
    return next;
}

void SimAnswerPacer::act(qint64 nowMs)
{
    actOnAnswers(nowMs);
    // Once more after the next answer's chunk of this moment.
    sendResends(nowMs);
}

void SimAnswerPacer::actOnAnswers(qint64 nowMs)
{
    // What the amplifier no longer holds has ended (sent, dropped, or its
    // connection gone).
    auto prune = [&] {
        QSet<quint64> held;
        for (const SimAmp::HeldTransfer &t : amp->heldTransfers())
            held.insert(t.answer);
        const QList<quint64> known = order;
        for (quint64 id : known) {
            if (!held.contains(id))
                forget(id, nowMs);
        }
    };
    prune();
    if (threaded) {
        // start may insert a copy into order, so the loop runs over a snapshot; the copy gets its
        // turn in a later act.
        const QList<quint64> known = order;
        for (quint64 id : known) {
            if (!answers.contains(id))
                continue;
            Answer &a = answers[id];
            if (!a.started) {
                // start comes last because it has side effects and may run only once the answer is
                // due.
                if (waitsForItsOriginal(a) || nowMs < a.requestedMs + lateMs + a.fault.lateMs || !start(id, a, nowMs))
                    continue;
            }
            if (a.dueMs <= nowMs && a.connection == amp->connectionNumber())
                step(id, a, nowMs);
        }
        prune();
        return;
    }
    if (serialNextMs < 0 || nowMs < serialNextMs)
        return;
    if (order.isEmpty()) {
        serialNextMs = -1;
        return;
    }
    const quint64 head = order.first();
    Answer &a = answers[head];
    if (head != current) {
        // Lateness runs from the request, not from the head of the queue: requested at 1000 and
        // 500 late, behind an answer that ended at 4000, it starts at 4000.
        const qint64 startAt = qMax(a.requestedMs + lateMs + a.fault.lateMs, lastEndMs);
        if (nowMs < startAt) {
            serialNextMs = startAt;
            return;
        }
        current = head;
        if (!start(head, a, nowMs)) {
            prune();
            serialNextMs = nowMs;
            return;
        }
    }
    step(head, a, nowMs);
    // Read before prune, which may remove the head.
    const qint64 due = answers.contains(head) ? answers.value(head).dueMs : nowMs;
    prune();
    // forget clears current when the head has ended, and the next answer may then be looked at in
    // this same moment.
    serialNextMs = current == head ? due : nowMs;
}
