// Takes a whole IMAP command (as CImapCommandReader gives it) apart: the tag, the command name
// and its arguments as tokens (RFC 3501 section 9): atoms, strings (quoted or literal) and
// parenthesized lists. A fetch attribute such as "BODY[HEADER.FIELDS (From To)]<0.100>" stays
// one atom: what stands between its brackets belongs to it. Sequence sets are read here too.
//
// Thread use: pure functions; called on IMAP session threads.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

struct SImapToken
{
    enum class EType {
        Atom,     // NIL is an atom too; a command that takes a string reads it as it wants
        String,   // a quoted string (escapes undone) or a literal
        List,     // "( ... )": the tokens in `items`
    };
    EType type = EType::Atom;
    QByteArray text;
    QList<SImapToken> items;

    bool IsAtom() const { return type == EType::Atom; }
    bool IsList() const { return type == EType::List; }
    // An atom or a string: what RFC 3501 calls an astring.
    bool IsAString() const { return type != EType::List; }
    // The atom's text in upper case (command names and keywords are case-insensitive).
    QByteArray Upper() const { return type == EType::Atom ? text.toUpper() : QByteArray(); }
};

struct SImapCommand
{
    QByteArray tag;            // "*" when the line had no valid tag
    QByteArray name;           // upper case; "UID FETCH" and the like for the UID commands
    QList<SImapToken> args;
    QByteArray error;          // why the command could not be read; empty when it could
};

// Lists nest at most this deep; deeper input is refused (no stack grows with the input).
inline constexpr int kMaxListDepth = 16;

// Reads `text` as a run of tokens separated by single blanks. False with `error` set when it
// is not one.
bool ParseImapTokens(QByteArrayView text, QList<SImapToken>* tokens, QByteArray* error);

// Reads a whole command. The result's `error` is set when the command cannot be read; its tag
// is set whenever the line starts with one.
SImapCommand ParseImapCommand(QByteArrayView text);

// A range of a sequence set; 0 stands for "*", the largest number in use.
struct SSequenceRange
{
    quint32 first = 0;
    quint32 last = 0;
};
using SequenceSet = QList<SSequenceRange>;

// Reads a sequence set ("1:4,7,9:*"). False when it is not one (a 0, a number beyond 32 bits,
// an empty part).
bool ParseSequenceSet(QByteArrayView text, SequenceSet* set);
// True when `number` lies in the set, "*" standing for `largest`. A range may be given in
// either order (RFC 3501 section 9, "seq-range").
bool SequenceSetContains(const SequenceSet& set, quint32 number, quint32 largest);
