// The run's journal, ORBNOTE.JNL in the board directory: which run of which
// bulletin on which board is filing, and for each batch of its blocks which
// documents it appends to and what it writes there. The run after one that
// was stopped (a kill, a power cut) cuts away what the stopped run left
// unfinished and, for the same bulletin, files only what the stopped run did
// not, so that the board ends as one uninterrupted run would leave it.
//
// Its parts, each in a file of its own: the bytes (journal_format.h), their
// encoder and decoder (journal_coding.h), the examination of a journal and
// its documents (journal_reader.h), the repair (journal_repair.h) and the
// writer (journal_writer.h). This header gives them all.
#ifndef ORBNOTE_DOCUMENTS_JOURNAL_H_
#define ORBNOTE_DOCUMENTS_JOURNAL_H_

#include "documents/journal_coding.h"
#include "documents/journal_format.h"
#include "documents/journal_reader.h"
#include "documents/journal_repair.h"
#include "documents/journal_writer.h"

#endif  // ORBNOTE_DOCUMENTS_JOURNAL_H_
