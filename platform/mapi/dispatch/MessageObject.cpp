// A message: new (from Items.Add) until its first Save, then a stored item.
#include <mutex>

#include "com/Exceptions.h"
#include "mapi/FaultInjector.h"
#include "mapi/MapiError.h"
#include "mapi/MessageFiles.h"
#include "mapi/dispatch/MapiObject.h"
#include "mapi/dispatch/Objects.h"
#include "mapi/dispatch/PropVariant.h"
#include "mapi/msgfile/MsgFile.h"
#include "win/CodePage.h"

namespace mapi {
namespace {

constexpr uint32_t PR_INTERNET_CPID = 0x3FDE0003;

// Read-only view of one attachment, with its own copy of the properties.
class AttachmentObject : public MapiObject {
 public:
  explicit AttachmentObject(PropMap props) : props_(std::move(props)) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args&) override {
    if (!IsGet(kind)) NoSuchMember();
    if (id == 0x67) return com::Variant(First({PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME}));
    if (id == 0x68) return com::Variant(First({PR_ATTACH_LONG_PATHNAME, PR_ATTACH_PATHNAME}));
    NoSuchMember();
  }

 private:
  // The first of the tags that holds a text; an attached message without a file name
  // is named by its display name, its subject.
  std::wstring First(std::initializer_list<uint32_t> tags) const {
    // The order of the tags is the order of preference, and an empty text counts as missing: with
    // an empty long file name and a short name "A.TXT", the result is "A.TXT". If no tag has a
    // text the answer is an empty string, not an error.
    for (uint32_t tag : tags) {
      auto it = props_.find(TagId(tag));
      if (it != props_.end() && !it->second.text.empty()) return it->second.text;
    }
    return {};
  }

  PropMap props_;
};

class AttachmentsObject : public MapiObject {
 public:
  explicit AttachmentsObject(std::vector<PropMap> rows) : rows_(std::move(rows)) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    if (!IsGet(kind)) NoSuchMember();
    if (id == 0x50) return com::Variant(int32_t(rows_.size()));
    if (id == 0) {
      com::CheckArgCount(args, 1);
      int32_t i = args[0].ToInt();
      // Testing i < 1 first keeps a negative number from becoming a huge size_t. With three rows,
      // positions 1 to 3 reach rows_[0] to rows_[2], while 0 and 4 give MAPI_E_NOT_FOUND.
      if (i < 1 || size_t(i) > rows_.size())
        throw MapiError(L"Attachments.Item", MAPI_E_NOT_FOUND, L"no attachment at position " + std::to_wstring(i));
      return Object(new AttachmentObject(rows_[size_t(i) - 1]));
    }
    NoSuchMember();
  }

 private:
  std::vector<PropMap> rows_;
};

// Edits gather in content_ in memory and reach the store only through Save. item_ is 0 while there
// is no stored message to replace, and afterwards holds the id the store gave.
class MessageObject : public MapiObject {
 public:
  MessageObject(std::shared_ptr<StoreFile> store, int64_t folder, const std::wstring& messageClass)
      : store_(std::move(store)), folder_(folder) {
    content_.Set(PropValue::Text(PR_MESSAGE_CLASS, messageClass));
    content_.Set(PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_UNSENT));
  }

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    // Held for the whole call, store access included. The private helpers rely on it and must not
    // lock again, because std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(lock_);
    switch (id) {
      case 0x47:  // Import(path, format)
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1, 2);
        CheckFault(L"Message.Import");
        ImportRfc822Content(args[0].ToText(), args.size() > 1 ? args[1].ToInt() : kImportRfc822, content_);
        return {};
      case 0x48:  // SaveAs(path, type)
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1, 2);
        CheckFault(L"Message.SaveAs");
        // Exports the content in memory, so edits not yet saved are included.
        SaveContentAsMsgFile(*store_, content_, args[0].ToText(), args.size() > 1 ? args[1].ToInt() : kSaveAsMsg);
        return {};
      case 6:  // Save
        if (!IsGet(kind)) break;
        Save();
        return {};
      case 0x37:  // Delete(0): a message never saved is only dropped
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 0, 1);
        CheckFault(L"Message.Delete");
        if (item_) store_->DeleteMessage(item_);
        // With the id cleared, a second Delete does not go to the store. deleted_ is needed
        // besides, since a Save with id 0 would otherwise store the message again as a new one.
        item_ = 0;
        deleted_ = true;
        return {};
      case 0x38:  // Sent
        return Sent(kind, args);
      case 0x1E:  // MessageClass
        if (IsPut(kind)) {
          com::CheckArgCount(args, 1);
          content_.Set(PropValue::Text(PR_MESSAGE_CLASS, args[0].ToText()));
          return {};
        }
        return com::Variant(content_.Find(TagId(PR_MESSAGE_CLASS)) ? content_.Find(TagId(PR_MESSAGE_CLASS))->text
                                                                     : std::wstring());
      case 0x1A:  // HTMLBody
        if (!IsGet(kind)) break;
        return com::Variant(HtmlBody());
      case 2: {  // GetIDsFromNames(property set, name) -> tag with type 0
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 2, 3);
        CheckFault(L"Message.GetIDsFromNames");
        uint16_t named = store_->NamedPropId(args[0].ToText(), args[1].ToText(), true);
        // The low half, the type, is left 0: id 0x8001 gives 0x80010000, which is negative as an
        // int32. The caller must add a type before putting a value through Fields, which refuses
        // an untyped tag.
        return com::Variant(int32_t(MakeTag(named, 0)));
      }
      case 3:  // Fields(tag), also := value
        return Fields(kind, args);
      case 0x49:  // Attachments
        if (!IsGet(kind)) break;
        // The collection gets a copy of the rows, so a later Import does not change one already
        // handed out.
        return Object(new AttachmentsObject(content_.attachments));
      default:
        break;
    }
    NoSuchMember();
  }

 private:
  void Save() {
    const std::wstring op = L"Message.Save";
    CheckFault(op);
    if (deleted_) throw MapiError(op, MAPI_E_INVALID_OBJECT, L"the message was deleted");
    // Id 0 makes a new message; the id that comes back makes later saves replace it. If the store
    // throws, for instance when it is full, item_ and saved_ keep their values, so Save can be
    // tried again and Sent can still be set after a failed first one.
    item_ = store_->SaveMessage(folder_, item_, content_);
    saved_ = true;
  }

  // Whether the message counts as sent can be set only before its first Save, as in MAPI.
  com::Variant Sent(com::InvokeKind kind, const com::Args& args) {
    const PropValue* flags = content_.Find(TagId(PR_MESSAGE_FLAGS));
    // Missing flags count as 0, and since the unsent bit is then clear, the message reads as sent.
    int32_t value = flags ? int32_t(flags->number) : 0;
    if (!IsPut(kind)) return com::Variant((value & MSGFLAG_UNSENT) == 0);
    com::CheckArgCount(args, 1);
    bool sent = args[0].ToBool();
    if (saved_) throw MapiError(L"Message.Sent", MAPI_E_NO_ACCESS, L"Sent can be set only before the first Save");
    // Touches only the unsent bit: a new message has read (1) and unsent (8), together 9; True
    // leaves 1, and False brings back 9.
    value = sent ? value & ~MSGFLAG_UNSENT : value | MSGFLAG_UNSENT;
    content_.Set(PropValue::Long(PR_MESSAGE_FLAGS, value));
    return {};
  }

  com::Variant Fields(com::InvokeKind kind, const com::Args& args) {
    const std::wstring op = L"Message.Fields";
    // A put carries the new value as a second argument after the tag.
    com::CheckArgCount(args, IsPut(kind) ? 2 : 1);
    CheckFault(op);
    // Tags from 0x80000000 up arrive as negative integers; the cast restores their bits.
    uint32_t tag = uint32_t(args[0].ToInt());
    if (TagId(tag) == 0) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"no property has the id 0");
    if (IsPut(kind)) {
      // Putting an empty value removes the property. Only the id matters for that, so the type
      // check is left to the other branch.
      if (args[1].IsEmpty()) {
        content_.props.erase(TagId(tag));
      } else {
        if (TagType(tag) == PT_UNSPECIFIED) throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"the tag has no type");
        content_.Set(PropFromVariant(tag, args[1], op));
      }
      return {};
    }
    const PropValue* stored = content_.Find(TagId(tag));
    PropValue out;
    // The lookup goes by id alone and the value is then converted to the type asked for. A
    // property that is absent or cannot be converted gives an empty Variant, not an error.
    if (!stored || !ConvertForTag(*stored, tag, out)) return {};
    return VariantFromProp(out);
  }

  std::wstring HtmlBody() const {
    const PropValue* html = content_.Find(TagId(PR_HTML));
    // HTML wins when present; otherwise the plain body is turned into HTML, and with neither the
    // result is empty.
    if (!html) {
      const PropValue* body = content_.Find(TagId(PR_BODY));
      return body ? HtmlFromPlainText(body->text) : std::wstring();
    }
    const PropValue* cpid = content_.Find(TagId(PR_INTERNET_CPID));
    // The stored bytes are decoded with the message's own code page; a missing, zero or negative
    // one falls back to UTF-8.
    return DecodeHtmlBody(html->bytes, cpid && cpid->number > 0 ? int32_t(cpid->number) : int32_t(win::kCodePageUtf8));
  }

  std::mutex lock_;
  std::shared_ptr<StoreFile> store_;
  int64_t folder_;
  int64_t item_ = 0;
  // Kept apart from item_, which Delete sets back to 0: once a Save has succeeded, Sent stays
  // locked.
  bool saved_ = false;
  bool deleted_ = false;
  MessageContent content_;
};

}  // namespace

com::IDispatch* NewMessage(std::shared_ptr<StoreFile> store, int64_t folderId, const std::wstring& messageClass) {
  return new MessageObject(std::move(store), folderId, messageClass);
}

}  // namespace mapi
