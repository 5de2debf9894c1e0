/*
 * Moves messages between the store's property maps, keyed by id, and the property lists that the
 * file formats use. Imports parse into a MsgContent and move its lists into maps; a save copies
 * the maps into lists, adds the names of named properties and writes the file. An import into an
 * existing message builds its result aside and assigns it last, so a refused file leaves the
 * caller's content as it was.
 */
#include "mapi/MessageFiles.h"

#include <filesystem>

#include "mapi/MapiError.h"
#include "mapi/msgfile/MsgFile.h"
#include "mapi/msgfile/Rfc822Import.h"
#include "win/Guid.h"
#include "win/Text.h"

namespace mapi {
namespace {

// Takes the values over: an attachment's data is never held twice.
PropMap MapOf(std::vector<PropValue>&& props) {
  // An id that occurs twice keeps its last value. std::move is only a cast, so m.Id() is read
  // before the assignment takes the value.
  PropMap map;
  for (PropValue& m : props) map[m.Id()] = std::move(m);
  props.clear();
  return map;
}

// Copies the values, because the message stays in use after a save.
std::vector<PropValue> ListOf(const PropMap& map) {
  std::vector<PropValue> props;
  for (const auto& [id, value] : map) props.push_back(value);
  return props;
}

}  // namespace

void ImportRfc822Content(const std::wstring& path, int32_t format, MessageContent& content) {
  const std::wstring op = L"Message.Import";
  if (format != kImportRfc822 && format != kImportRfc822Alt) {
    throw MapiError(op, MAPI_E_NO_SUPPORT, L"the format " + std::to_wstring(format) + L" cannot be imported");
  }
  MsgContent file;
  std::wstring error;
  std::shared_ptr<const std::string> source;
  if (!ImportRfc822File(path, file, error, &source)) {
    // The import reports failure without a kind, so a look at the disk picks the code. With ec the
    // check does not throw, and a check that fails counts as a missing file.
    std::error_code ec;
    bool exists = std::filesystem::exists(win::ToUtf8(path), ec);
    throw MapiError(op, exists ? MAPI_E_NO_ACCESS : MAPI_E_NOT_FOUND, error);
  }
  const PropValue* before = content.Find(TagId(PR_MESSAGE_FLAGS));
  // A message without flags counts as unread and unsent. If it has only MSGFLAG_READ and the file
  // gives only MSGFLAG_UNSENT, the result has only MSGFLAG_READ.
  const int32_t kept = before ? int32_t(before->number) & (MSGFLAG_READ | MSGFLAG_UNSENT) : MSGFLAG_UNSENT;

  MessageContent next;
  next.props = MapOf(std::move(file.props));
  // emplace leaves a key that is already there, so the file's value wins and old properties only
  // fill gaps. Old recipients and attachments are not carried over.
  for (const auto& [id, value] : content.props) next.props.emplace(id, value);
  const PropValue* imported = next.Find(TagId(PR_MESSAGE_FLAGS));
  int32_t flags = imported ? int32_t(imported->number) & ~(MSGFLAG_READ | MSGFLAG_UNSENT) : 0;
  next.Set(PropValue::Long(PR_MESSAGE_FLAGS, flags | kept));
  for (auto& r : file.recipients) next.recipients.push_back(MapOf(std::move(r)));
  // An attached message keeps its bytes as the attachment's data; a message file
  // gets its parsed form back when it is written.
  for (auto& a : file.attachments) next.attachments.push_back(MapOf(std::move(a.props)));
  next.source = std::move(source);
  content = std::move(next);
}

MessageContent ContentFromRfc822Bytes(const std::string& bytes) {
  MsgContent file;
  ImportRfc822Bytes(bytes, file);
  MessageContent content;
  content.props = MapOf(std::move(file.props));
  for (auto& r : file.recipients) content.recipients.push_back(MapOf(std::move(r)));
  for (auto& a : file.attachments) content.attachments.push_back(MapOf(std::move(a.props)));
  return content;
}

void SaveContentAsMsgFile(StoreFile& store, const MessageContent& content, const std::wstring& path, int32_t type) {
  const std::wstring op = L"Message.SaveAs";
  if (type != kSaveAsMsg && type != kSaveAsMsgUnicode) {
    throw MapiError(op, MAPI_E_NO_SUPPORT, L"the type " + std::to_wstring(type) + L" cannot be written");
  }
  MsgContent message;
  std::vector<MsgNamedProperty> named;
  for (const auto& [id, value] : content.props) {
    if (id >= 0x8000) {
      // A named property means something outside the store only with its name.
      std::wstring set, name;
      win::Guid guid;
      // A property whose name or set cannot be resolved is left out, and the save goes on.
      if (!store.NamedPropName(id, set, name) || !win::GuidFromText(set, guid)) continue;
      MsgNamedProperty n;
      n.propId = id;
      auto bytes = win::GuidToBytes(guid);
      std::copy(bytes.begin(), bytes.end(), n.guid);
      n.name = name;
      named.push_back(n);
    }
    message.props.push_back(value);
  }
  for (const auto& r : content.recipients) message.recipients.push_back(ListOf(r));
  for (const auto& a : content.attachments) message.attachments.push_back(MsgAttachment{ListOf(a), nullptr});
  // The attachments were listed with null beside their data, so this has to run after that loop
  // and before the write.
  ExpandEmbeddedMessages(message);
  std::wstring error;
  if (!WriteMsgFile(path, message, named, type == kSaveAsMsgUnicode, error)) throw MapiError(op, MAPI_E_CALL_FAILED, error);
}

}  // namespace mapi
