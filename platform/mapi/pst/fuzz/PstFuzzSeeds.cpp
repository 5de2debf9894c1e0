// Writes the seed inputs of the PST fuzzers: small files of our own writer that
// between them hold every structure the reader walks.
#include <cstdio>
#include <filesystem>
#include <string>

#include "mapi/MapiError.h"
#include "mapi/msgfile/Rfc822Import.h"
#include "mapi/pst/PstStore.h"
#include "../tests/PstDamage.h"

using namespace mapi;
using namespace mapi::pst;

namespace {

MessageContent Message(const std::wstring& subject, size_t bodySize) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(PropValue::Text(PR_SUBJECT, subject));
  m.Set(PropValue::Text(PR_BODY, std::wstring(bodySize, L'b')));
  m.Set(PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ));
  return m;
}

PropMap Recipient(const std::wstring& address) {
  PropMap r;
  // The list is keyed by property id, so two values with one id would leave just the later one.
  for (const PropValue& p : {PropValue::Long(PR_RECIPIENT_TYPE, 1), PropValue::Text(PR_DISPLAY_NAME, address),
                             PropValue::Text(PR_EMAIL_ADDRESS, address), PropValue::Text(PR_ADDRTYPE, L"SMTP")})
    r[p.Id()] = p;
  return r;
}

// The flag changes just the attach method; the data is stored as the same binary property either
// way, and the size is its length in bytes.
PropMap Attachment(const std::wstring& name, const std::string& data, bool message) {
  PropMap a;
  for (const PropValue& p : {PropValue::Long(PR_ATTACH_METHOD, message ? kAttachEmbeddedMsg : 1),
                             PropValue::Text(PR_ATTACH_LONG_FILENAME, name), PropValue::Binary(PR_ATTACH_DATA_BIN, data),
                             PropValue::Long(PR_ATTACH_SIZE, int32_t(data.size()))})
    a[p.Id()] = p;
  return a;
}

void Seed(const std::string& path, int kind) {
  // A file left by an earlier run would otherwise be in the way of Create.
  std::filesystem::remove(path);
  auto store = PstStore::Create(path, L"Seed", L"Top of Personal Folders", kind == 1 ? L"secret" : L"");
  // Kind 0 stops here and keeps what Create itself put in the file. Kind 1 is the one with a
  // password, so a check value is present in one seed.
  if (kind == 0) return;
  uint32_t inbox = store->CreateFolder(kNidIpmSubtree, L"Inbox", L"IPF.Note");
  if (kind == 1) {
    uint32_t nested = store->CreateFolder(inbox, L"Nested", L"IPF.Note");
    MessageContent m = Message(L"with parts", 200);
    m.recipients = {Recipient(L"a@example.com"), Recipient(L"b@example.com")};
    m.attachments = {Attachment(L"note.txt", "some text", false)};
    // The length is given because the bytes contain zeros: read as a C string it would end after
    // three bytes.
    const std::string common("\x08\x20\x06\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    uint16_t named = store->NamedPropId(common, L"Source", true);
    // The property's id is assigned by this store, so the tag can be formed only after NamedPropId
    // has answered.
    m.Set(PropValue::Text(MakeTag(named, PT_UNICODE), L"/mail/one.eml"));
    store->SaveMessage(nested, 0, m);
  } else if (kind == 2) {
    // A body over one block: a data tree in a subnode.
    store->SaveMessage(inbox, 0, Message(L"large", 12000));
  } else if (kind == 3) {
    // Many rows in one contents table; main also copies this seed as the base of two damaged
    // files.
    for (int i = 0; i < 40; ++i) store->SaveMessage(inbox, 0, Message(L"item " + std::to_wstring(i), 20));
  } else if (kind == 4) {
    MessageContent m = Message(L"carries a message", 40);
    std::string inner = "Subject: inner\r\nFrom: a@example.com\r\n\r\nhello\r\n";
    m.attachments = {Attachment(L"inner.eml", inner, true)};
    store->SaveMessage(inbox, 0, m);
  }
  // With tables set, the folder counts are written as well, so the seed holds no lagging counts.
  store->Commit(true, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder for the seeds>\n", argv[0]);
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  // The position of a name is the kind handed to Seed, so both must be changed together.
  const char* names[] = {"empty", "parts", "large", "forty", "embedded"};
  const std::string dir = argv[1];
  try {
    for (int kind = 0; kind < 5; ++kind) Seed(dir + "/" + names[kind] + ".pst", kind);
    // Damaged files of the kinds the reader refuses or bounds, kept small.
    auto fresh = [&](const char* name) {
      // copy_file fails when its target exists, so a second run into the same folder needs the old
      // file gone.
      std::filesystem::remove(dir + "/" + name);
      return dir + "/" + name;
    };
    psttest::MakeShortRowBlocks(fresh("short-row-blocks.pst"));
    // Small in the file, large if copied per name: 64 names that share one string of 2000
    // characters come to 128,000 characters.
    psttest::MakeNameMapOfOneString(fresh("name-map-one-string.pst"), 64, 2000);
    psttest::MakeMessagesSharingProps(fresh("shared-props.pst"), 16, 12, 1700);
    psttest::MakeAttachmentRowsOverManySubnodes(fresh("attachment-rows.pst"), 400, 300);
    psttest::MakeRecipientsOfManyFlags(fresh("many-flags.pst"), 60, 100);
    // Headers that count ids below those the file holds, and a file past its content.
    std::filesystem::copy_file(dir + "/forty.pst", fresh("forty-ids-zero.pst"));
    // Runs on the copy, so forty.pst itself stays whole for the next copy.
    psttest::ZeroIdCounters(dir + "/forty-ids-zero.pst", true, true);
    std::filesystem::copy_file(dir + "/forty.pst", fresh("forty-past-its-end.pst"));
    psttest::ExtendPastItsEnd(dir + "/forty-past-its-end.pst", 64 << 10);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
