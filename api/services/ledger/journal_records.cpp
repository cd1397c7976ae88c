// The journal's records built once (see records.cpp): entries, their
// templates and opening balances, each with their lines.
#include "api/db/orm.h"
#include "api/services/ledger/journal_entry_record.h"
#include "api/services/ledger/journal_entry_tpl_record.h"
#include "api/services/ledger/opening_balance_record.h"

TOLVA_STORED_RECORD_BUILD(tolva::services::JournalEntryAccounts);
TOLVA_STORED_RECORD_BUILD(tolva::services::JournalEntry);
TOLVA_STORED_RECORD_BUILD(tolva::services::JournalEntryTplAccount);
TOLVA_STORED_RECORD_BUILD(tolva::services::JournalEntryTpl);
TOLVA_RECORD_BUILD(tolva::services::OBAccounts);
TOLVA_STORED_RECORD_BUILD(tolva::services::OpeningBalance);
