#include "Rfc822Import.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gmime/gmime.h>
#include <string.h>

#include <iconv.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "EncodedWords.h"
#include "win/ErrorText.h"
#include "win/Text.h"

namespace mapi {
namespace {

// GMime opens and closes an iconv converter for every conversion, and glibc unloads
// a converter's module once its last converter is closed, so each conversion loaded
// the module again. One converter per charset, opened here and never closed, keeps
// the modules loaded for the library's life; they are closed when it is unloaded.
void KeepConverterLoaded(const char* charset) {
  struct Converters {
    std::unordered_map<std::string, iconv_t> open;
    ~Converters() {
      for (auto& [name, cd] : open) iconv_close(cd);
    }
  };
  static std::mutex lock;
  static Converters kept;
  std::string name = g_mime_charset_iconv_name(charset);
  std::lock_guard<std::mutex> guard(lock);
  if (kept.open.count(name)) return;
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd != (iconv_t)-1) kept.open.emplace(name, cd);
}

GMimeParserOptions* ParserOptions() {
  // Raw 8-bit header text that is not UTF-8 is read in the ANSI code page, as the
  // program's own header reader reads it.
  static GMimeParserOptions* options = [] {
    g_mime_init();
    // GLib makes a class on its first use, under locks the thread checker does
    // not see: the classes a parse meets are made here, once, before any two
    // threads parse, and kept.
    for (GType type : {GMIME_TYPE_PARSER, GMIME_TYPE_MESSAGE, GMIME_TYPE_MULTIPART, GMIME_TYPE_MULTIPART_SIGNED,
                       GMIME_TYPE_MULTIPART_ENCRYPTED, GMIME_TYPE_MESSAGE_PART, GMIME_TYPE_MESSAGE_PARTIAL,
                       GMIME_TYPE_PART, GMIME_TYPE_TEXT_PART, GMIME_TYPE_APPLICATION_PKCS7_MIME,
                       GMIME_TYPE_STREAM_MEM, GMIME_TYPE_STREAM_FS, GMIME_TYPE_STREAM_FILTER,
                       GMIME_TYPE_DATA_WRAPPER}) {
      g_type_class_ref(type);
    }
    for (const char* charset : {"windows-1252", "iso-8859-1", "iso-8859-2", "iso-8859-5", "iso-8859-7",
                                "iso-8859-9", "iso-8859-15", "windows-1250", "windows-1251", "windows-1253",
                                "windows-1254", "windows-1255", "windows-1256", "windows-1257", "koi8-r",
                                "koi8-u", "gb2312", "gbk", "gb18030", "big5", "euc-jp", "shift_jis",
                                "iso-2022-jp", "euc-kr", "utf-16", "utf-7"}) {
      KeepConverterLoaded(charset);
    }
    GMimeParserOptions* o = g_mime_parser_options_new();
    const char* charsets[] = {"UTF-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, charsets);
    return o;
  }();
  return options;
}

std::wstring Utf8(const char* s) { return s ? win::FromUtf8(s) : std::wstring(); }

std::wstring TakeUtf8(char* s) {
  std::wstring r = Utf8(s);
  g_free(s);
  return r;
}

void SetText(std::vector<PropValue>& props, uint32_t tag, std::wstring value) {
  props.push_back(PropValue::Text(tag, std::move(value)));
}

// The decoded content of a part, read piece by piece from where the parser left it
// (the file itself for a file): no GLib buffer, whose lengths are 32-bit, holds it.
// With a charset, the text is converted from it to UTF-8.
std::string PartBytes(GMimePart* part, const char* charset = nullptr) {
  std::string bytes;
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* source = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (!source) return bytes;
  g_mime_stream_reset(source);
  GMimeStream* filtered = g_mime_stream_filter_new(source);
  GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  if (encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
      encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
    GMimeFilter* decoder = g_mime_filter_basic_new(encoding, FALSE);
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), decoder);
    g_object_unref(decoder);
  }
  if (charset) {
    if (GMimeFilter* convert = g_mime_filter_charset_new(charset, "UTF-8")) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered), convert);
      g_object_unref(convert);
    }
  }
  // Room for what the part decodes to, made once: grown piece by piece, a
  // large attachment would be held up to three times over while it moves.
  const gint64 encoded = g_mime_stream_length(source);
  if (encoded > 0) {
    const bool base = encoding == GMIME_CONTENT_ENCODING_BASE64 || encoding == GMIME_CONTENT_ENCODING_UUENCODE;
    bytes.reserve(size_t(base ? encoded / 4 * 3 + 3 : encoded));
  }
  char piece[65536];
  for (;;) {
    // A read gives nothing also where a piece decodes to nothing; only the end stops.
    ssize_t n = g_mime_stream_read(filtered, piece, sizeof(piece));
    if (n > 0) bytes.append(piece, static_cast<size_t>(n));
    else if (n < 0 || g_mime_stream_eos(filtered)) break;
  }
  g_object_unref(filtered);
  return bytes;
}

// The text of a text part in UTF-8, converted from its charset as GMime does.
// Invalid sequences stay for the caller to replace.
std::string PartUtf8(GMimePart* part) {
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  bool convert = charset && g_ascii_strcasecmp(charset, "utf-8") != 0 && g_ascii_strcasecmp(charset, "us-ascii") != 0;
  if (convert) KeepConverterLoaded(charset);
  return PartBytes(part, convert ? g_mime_charset_iconv_name(charset) : nullptr);
}

// UTF-8 as it is when valid, else with each invalid sequence replaced.
std::string ValidUtf8(std::string text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return text;
  return win::ToUtf8(win::FromUtf8(text));
}

std::string ObjectBytes(GMimeObject* object) {
  GMimeStream* mem = g_mime_stream_mem_new();
  g_mime_object_write_to_stream(object, nullptr, mem);
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
  g_object_unref(mem);
  return bytes;
}

std::wstring MimeType(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type ? win::ToLower(TakeUtf8(g_mime_content_type_get_mime_type(type))) : L"text/plain";
}

// Header values with encoded words are decoded from their raw form, each word on
// its own (see JoinEncodedWords); GMime's decoded values lose text after a padding.
GMimeHeader* FirstHeader(GMimeObject* object, const char* name) {
  return g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
}

bool HasEncodedWord(GMimeHeader* header) {
  const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
  return raw && strstr(raw, "=?");
}

std::wstring Subject(GMimeMessage* message) {
  GMimeHeader* header = FirstHeader(GMIME_OBJECT(message), "Subject");
  if (!HasEncodedWord(header)) return Utf8(g_mime_message_get_subject(message));
  std::string joined = JoinEncodedWords(g_mime_header_get_raw_value(header));
  char* unfolded = g_mime_utils_header_unfold(joined.c_str());
  std::wstring subject = TakeUtf8(g_mime_utils_header_decode_text(ParserOptions(), unfolded));
  g_free(unfolded);
  return subject;
}

// A parameter of Content-Disposition or Content-Type.
std::wstring HeaderParameter(GMimeObject* object, const char* headerName, const char* parameter) {
  GMimeHeader* header = FirstHeader(object, headerName);
  if (!header) return std::wstring();
  if (!HasEncodedWord(header)) {
    const char* value = g_ascii_strcasecmp(headerName, "Content-Type") == 0
                            ? g_mime_object_get_content_type_parameter(object, parameter)
                            : g_mime_object_get_content_disposition_parameter(object, parameter);
    return Utf8(value);
  }
  std::string joined = JoinEncodedWords(g_mime_header_get_raw_value(header));
  std::wstring value;
  if (g_ascii_strcasecmp(headerName, "Content-Type") == 0) {
    GMimeContentType* type = g_mime_content_type_parse(ParserOptions(), joined.c_str());
    value = Utf8(g_mime_content_type_get_parameter(type, parameter));
    g_object_unref(type);
  } else {
    GMimeContentDisposition* disposition = g_mime_content_disposition_parse(ParserOptions(), joined.c_str());
    value = Utf8(g_mime_content_disposition_get_parameter(disposition, parameter));
    g_object_unref(disposition);
  }
  return value;
}

// The file name of a part: the disposition's file name, else the type's name.
std::wstring PartName(GMimeObject* object) {
  std::wstring name = HeaderParameter(object, "Content-Disposition", "filename");
  return name.empty() ? HeaderParameter(object, "Content-Type", "name") : name;
}

struct AddressEntry {
  std::wstring name;
  std::wstring address;
};

void CollectAddresses(InternetAddressList* list, std::vector<AddressEntry>& out) {
  if (!list) return;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      CollectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out);
      continue;
    }
    AddressEntry e;
    e.name = Utf8(internet_address_get_name(a));
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) e.address = Utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    if (e.name.empty()) e.name = e.address;
    if (!e.name.empty()) out.push_back(e);
  }
}

// The addresses of every header of this kind; GMime's own list unless a header
// holds an encoded word.
std::vector<AddressEntry> Addresses(GMimeMessage* message, GMimeAddressType kind, const char* name) {
  std::vector<AddressEntry> out;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  std::vector<GMimeHeader*> named;
  bool encoded = false;
  int n = g_mime_header_list_get_count(headers);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) != 0) continue;
    named.push_back(header);
    encoded = encoded || HasEncodedWord(header);
  }
  if (!encoded) {
    CollectAddresses(g_mime_message_get_addresses(message, kind), out);
    return out;
  }
  for (GMimeHeader* header : named) {
    std::string joined = JoinEncodedWords(g_mime_header_get_raw_value(header));
    if (InternetAddressList* list = internet_address_list_parse(ParserOptions(), joined.c_str())) {
      CollectAddresses(list, out);
      g_object_unref(list);
    }
  }
  return out;
}

class Importer {
 public:
  // keepBytes: attached messages also keep their bytes, as a store item needs them.
  // Only the outer message does: its attached messages hold the ones inside them,
  // so a copy per level would make memory grow with the square of the depth.
  Importer(MsgContent& out, bool keepBytes) : out_(out), keepBytes_(keepBytes) {}

  void Message(GMimeMessage* message) {
    auto& props = out_.props;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    SetText(props, PR_MESSAGE_CLASS, MessageClass(top));
    SetText(props, PR_SUBJECT, Subject(message));

    std::vector<AddressEntry> from = Addresses(message, GMIME_ADDRESS_TYPE_FROM, "From");
    if (from.empty()) from = Addresses(message, GMIME_ADDRESS_TYPE_SENDER, "Sender");
    if (!from.empty()) {
      const AddressEntry& f = from.front();
      SetText(props, PR_SENDER_NAME, f.name);
      SetText(props, PR_SENDER_EMAIL_ADDRESS, f.address);
      SetText(props, PR_SENDER_ADDRTYPE, L"SMTP");
      SetText(props, PR_SENDER_SMTP_ADDRESS, f.address);
      SetText(props, PR_SENT_REPRESENTING_NAME, f.name);
      SetText(props, PR_SENT_REPRESENTING_EMAIL_ADDRESS, f.address);
      SetText(props, PR_SENT_REPRESENTING_ADDRTYPE, L"SMTP");
      SetText(props, PR_SENT_REPRESENTING_SMTP_ADDRESS, f.address);
    }
    Recipients(message, GMIME_ADDRESS_TYPE_TO, "To", 1, PR_DISPLAY_TO);
    Recipients(message, GMIME_ADDRESS_TYPE_CC, "Cc", 2, PR_DISPLAY_CC);
    Recipients(message, GMIME_ADDRESS_TYPE_BCC, "Bcc", 3, PR_DISPLAY_BCC);

    if (GDateTime* date = g_mime_message_get_date(message)) {
      int64_t when = FileTimeFromUnix(g_date_time_to_unix(date));
      props.push_back(PropValue::Time(PR_CLIENT_SUBMIT_TIME, when));
      props.push_back(PropValue::Time(PR_MESSAGE_DELIVERY_TIME, when));
    }
    const char* id = g_mime_object_get_header(GMIME_OBJECT(message), "Message-ID");
    if (id) SetText(props, PR_INTERNET_MESSAGE_ID, win::Trim(Utf8(id)));
    std::wstring headers = TakeUtf8(g_mime_object_get_headers(GMIME_OBJECT(message), nullptr));
    if (!headers.empty()) SetText(props, PR_TRANSPORT_MESSAGE_HEADERS, std::move(headers));

    if (top) Walk(top);
    Bodies();
    int32_t flags = kMsgFlagUnsent;
    if (!out_.attachments.empty()) flags |= kMsgFlagHasAttach;
    props.push_back(PropValue::Long(PR_MESSAGE_FLAGS, flags));
    props.push_back(PropValue::Bool(PR_HASATTACH, !out_.attachments.empty()));
  }

  void Empty() {
    SetText(out_.props, PR_MESSAGE_CLASS, L"IPM.Note");
    out_.props.push_back(PropValue::Long(PR_MESSAGE_FLAGS, kMsgFlagUnsent));
  }

 private:
  std::wstring MessageClass(GMimeObject* top) {
    if (!top) return L"IPM.Note";
    std::wstring type = MimeType(top);
    if (type == L"multipart/signed") return L"IPM.Note.SMIME.MultipartSigned";
    if (type == L"application/pkcs7-mime" || type == L"application/x-pkcs7-mime") return L"IPM.Note.SMIME";
    if (type == L"multipart/report") {
      std::wstring report = win::ToLower(Utf8(g_mime_object_get_content_type_parameter(top, "report-type")));
      if (report == L"delivery-status") return L"REPORT.IPM.Note.NDR";
      if (report == L"disposition-notification") return L"REPORT.IPM.Note.IPNRN";
    }
    return L"IPM.Note";
  }

  void Recipients(GMimeMessage* message, GMimeAddressType kind, const char* header, int32_t type,
                  uint32_t displayTag) {
    std::vector<AddressEntry> list = Addresses(message, kind, header);
    std::wstring display;
    for (const AddressEntry& e : list) {
      if (!display.empty()) display += L"; ";
      display += e.name;
      out_.recipients.push_back({PropValue::Text(PR_DISPLAY_NAME, e.name),
                                 PropValue::Text(PR_EMAIL_ADDRESS, e.address),
                                 PropValue::Text(PR_ADDRTYPE, L"SMTP"),
                                 PropValue::Text(PR_SMTP_ADDRESS, e.address),
                                 PropValue::Long(PR_RECIPIENT_TYPE, type)});
    }
    if (!display.empty()) SetText(out_.props, displayTag, display);
  }

  void Walk(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multi = GMIME_MULTIPART(object);
      int n = g_mime_multipart_get_count(multi);
      for (int i = 0; i < n; ++i) Walk(g_mime_multipart_get_part(multi, i));
      return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      Embedded(object);
      return;
    }
    if (!GMIME_IS_PART(object)) return;
    GMimePart* part = GMIME_PART(object);
    std::wstring type = MimeType(object);
    std::wstring filename = PartName(object);
    bool attached = g_mime_part_is_attachment(part) || !filename.empty();
    if (!attached && GMIME_IS_TEXT_PART(object) && (type == L"text/plain" || type == L"text/html")) {
      bool html = type == L"text/html";
      bool& seen = html ? haveHtml_ : havePlain_;
      if (!seen) {
        seen = true;
        // The HTML body stays in UTF-8, as PR_HTML holds it.
        if (html) html_ = ValidUtf8(PartUtf8(part));
        else plain_ = win::FromUtf8(PartUtf8(part));
        return;
      }
    }
    Attachment(part, type, filename);
  }

  void Attachment(GMimePart* part, const std::wstring& type, const std::wstring& name) {
    MsgAttachment a;
    std::string data = PartBytes(part);
    a.props.push_back(PropValue::Long(PR_ATTACH_METHOD, kAttachByValue));
    if (!name.empty()) {
      a.props.push_back(PropValue::Text(PR_ATTACH_LONG_FILENAME, name));
      a.props.push_back(PropValue::Text(PR_ATTACH_FILENAME, name));
      a.props.push_back(PropValue::Text(PR_DISPLAY_NAME, name));
      int dot = win::ReverseFind(name, L'.');
      if (dot >= 0) a.props.push_back(PropValue::Text(PR_ATTACH_EXTENSION, name.substr(dot)));
    }
    a.props.push_back(PropValue::Text(PR_ATTACH_MIME_TAG, type));
    const char* cid = g_mime_part_get_content_id(part);
    if (cid && *cid) {
      a.props.push_back(PropValue::Text(PR_ATTACH_CONTENT_ID, Utf8(cid)));
      bool inlined = !g_mime_part_is_attachment(part);
      a.props.push_back(PropValue::Bool(PR_ATTACHMENT_HIDDEN, inlined));
    }
    a.props.push_back(PropValue::Long(PR_RENDERING_POSITION, -1));
    a.props.push_back(PropValue::Long(PR_ATTACH_SIZE, static_cast<int32_t>(data.size())));
    a.props.push_back(PropValue::Binary(PR_ATTACH_DATA_BIN, std::move(data)));
    out_.attachments.push_back(std::move(a));
  }

  // An attached message stays one attachment: its parsed content for a message
  // file, and (see keepBytes) its bytes as the attachment's data for a store to keep.
  void Embedded(GMimeObject* object) {
    MsgAttachment a;
    a.embedded = std::make_shared<MsgContent>();
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    Importer sub(*a.embedded, false);
    std::string data;
    if (inner) {
      sub.Message(inner);
      if (keepBytes_) data = ObjectBytes(GMIME_OBJECT(inner));
    } else {
      sub.Empty();
    }
    std::wstring name = PartName(object);
    const PropValue* subject = FindProperty(a.embedded->props, PR_SUBJECT);
    a.props.push_back(PropValue::Long(PR_ATTACH_METHOD, kAttachEmbeddedMsg));
    a.props.push_back(PropValue::Text(PR_DISPLAY_NAME, subject ? subject->text : name));
    if (!name.empty()) {
      a.props.push_back(PropValue::Text(PR_ATTACH_LONG_FILENAME, name));
      a.props.push_back(PropValue::Text(PR_ATTACH_FILENAME, name));
    }
    a.props.push_back(PropValue::Text(PR_ATTACH_MIME_TAG, L"message/rfc822"));
    a.props.push_back(PropValue::Long(PR_RENDERING_POSITION, -1));
    if (keepBytes_) {
      a.props.push_back(PropValue::Long(PR_ATTACH_SIZE, static_cast<int32_t>(data.size())));
      a.props.push_back(PropValue::Binary(PR_ATTACH_DATA_BIN, std::move(data)));
    }
    out_.attachments.push_back(std::move(a));
  }

  void Bodies() {
    // The body is handed over, not copied: a large text costs its pages once.
    if (havePlain_) SetText(out_.props, PR_BODY, std::move(plain_));
    // A plain-text message keeps its text once; its HTML form is made when a reader
    // asks for it (HtmlFromPlainText).
    if (haveHtml_) out_.props.push_back(PropValue::Binary(PR_HTML, std::move(html_)));
    out_.props.push_back(PropValue::Long(PR_INTERNET_CPID, 65001));
  }

  MsgContent& out_;
  bool keepBytes_;
  std::wstring plain_;
  std::string html_;
  bool havePlain_ = false, haveHtml_ = false;
};

// Where the body begins in a message whose header block does not end in a blank
// line: at the first line that is not a header field or its continuation (0 when
// the first line is none). -1 when every line is one. GMime drops such a body.
int64_t UnclosedBodyStart(GMimeStream* stream, bool& crlf) {
  enum { kLineStart, kName, kBeforeColon, kValue } state = kLineStart;
  int64_t offset = 0, lineStart = 0;
  bool inHeader = false;
  unsigned char previous = 0;
  char chunk[65536];
  g_mime_stream_reset(stream);
  for (;;) {
    ssize_t n = g_mime_stream_read(stream, chunk, sizeof(chunk));
    if (n <= 0) return -1;
    for (ssize_t i = 0; i < n; ++i, ++offset) {
      unsigned char c = static_cast<unsigned char>(chunk[i]);
      unsigned char before = previous;
      previous = c;
      switch (state) {
        case kLineStart:
          lineStart = offset;
          if ((c == ' ' || c == '\t') && inHeader) {
            state = kValue;
          } else if (c > ' ' && c < 127 && c != ':') {
            state = kName;
          } else {
            return lineStart;
          }
          break;
        case kName:
          if (c == ':') state = kValue;
          else if (c == ' ' || c == '\t') state = kBeforeColon;
          else if (c <= ' ' || c >= 127) return lineStart;
          break;
        case kBeforeColon:
          if (c == ':') state = kValue;
          else if (c != ' ' && c != '\t') return lineStart;
          break;
        case kValue:
          if (c == '\n') {
            state = kLineStart;
            inHeader = true;
            crlf = before == '\r';
          }
          break;
      }
    }
  }
}

GMimeMessage* Parse(GMimeStream* stream) {
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // Parts stay in the file: their contents are read when the import asks.
  g_mime_parser_set_persist_stream(parser, TRUE);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, ParserOptions());
  bool closed = g_mime_parser_get_headers_end(parser) >= 0;
  g_object_unref(parser);
  if (parsed && closed) return parsed;

  // Text without a header block, or a body right after the header lines, is the
  // body: parsed again with the missing blank line put in.
  bool crlf = false;
  int64_t bodyStart = UnclosedBodyStart(stream, crlf);
  if (bodyStart < 0) return parsed;
  if (parsed) g_object_unref(parsed);
  GMimeStream* joined = g_mime_stream_cat_new();
  if (bodyStart > 0) {
    GMimeStream* head = g_mime_stream_substream(stream, 0, bodyStart);
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(joined), head);
    g_object_unref(head);
  }
  GMimeStream* blank = g_mime_stream_mem_new_with_buffer(crlf ? "\r\n" : "\n", crlf ? 2 : 1);
  GMimeStream* body = g_mime_stream_substream(stream, bodyStart, -1);
  g_mime_stream_cat_add_source(GMIME_STREAM_CAT(joined), blank);
  g_mime_stream_cat_add_source(GMIME_STREAM_CAT(joined), body);
  g_object_unref(blank);
  g_object_unref(body);
  parser = g_mime_parser_new_with_stream(joined);
  g_mime_parser_set_persist_stream(parser, TRUE);
  parsed = g_mime_parser_construct_message(parser, ParserOptions());
  g_object_unref(parser);
  g_object_unref(joined);
  return parsed;
}

void ImportStream(GMimeStream* stream, MsgContent& message, bool keepBytes) {
  message = MsgContent();
  GMimeMessage* parsed = Parse(stream);
  Importer importer(message, keepBytes);
  if (parsed) {
    importer.Message(parsed);
    g_object_unref(parsed);
  } else {
    importer.Empty();
  }
}

}  // namespace

const PropValue* FindProperty(const std::vector<PropValue>& props, uint32_t tag) {
  for (const PropValue& p : props) {
    if (p.tag == tag) return &p;
  }
  return nullptr;
}

void ExpandEmbeddedMessages(MsgContent& message) {
  for (MsgAttachment& a : message.attachments) {
    if (a.embedded) {
      ExpandEmbeddedMessages(*a.embedded);
      continue;
    }
    const PropValue* method = FindProperty(a.props, PR_ATTACH_METHOD);
    const PropValue* data = FindProperty(a.props, PR_ATTACH_DATA_BIN);
    if (!method || method->number != kAttachEmbeddedMsg || !data) continue;
    a.embedded = std::make_shared<MsgContent>();
    ParserOptions();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(data->bytes.data(), data->bytes.size());
    ImportStream(stream, *a.embedded, false);
    g_object_unref(stream);
  }
}

void ImportRfc822Bytes(const std::string& bytes, MsgContent& message) {
  ParserOptions();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  ImportStream(stream, message, true);
  g_object_unref(stream);
}

namespace {

// The whole file from its start, in as few reads as its size allows; false on a read error.
bool ReadWhole(int fd, off_t size, std::string& bytes) {
  // A byte more than the file had: a read that fills it too means the file grew meanwhile.
  bytes.assign(size_t(std::max<off_t>(size, 0)) + 1, '\0');
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(2 * done);
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += size_t(n);
  }
  bytes.resize(done);
  return true;
}

}  // namespace

bool ImportRfc822File(const std::wstring& path, MsgContent& message, std::wstring& error,
                      std::shared_ptr<const std::string>* source) {
  error.clear();
  auto fail = [&](const wchar_t* what, int err) {
    std::wstring text = win::Trim(win::GetSystemErrorText(win::ErrorFromErrno(err)));
    error = what + path + L": " + (text.empty() ? L"unknown error." : text);
    return false;
  };
  // Opened without blocking: a pipe or device met where a file was listed must
  // not hold an item thread, and only a regular file is read.
  int fd = ::open(win::ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(L"Cannot open the file ", errno);
  struct stat info;
  int err = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : !S_ISREG(info.st_mode) ? EACCES : 0;
  if (!err && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
  if (err) {
    ::close(fd);
    return fail(L"Cannot read the file ", err);
  }
  // The parser reads the file through this stream and leaves the parts' contents in
  // it, so no copy of the whole file is ever made. The file is closed here, once the
  // message is done with, so that the close is seen where the open was (a thread
  // checker follows the descriptor from our open to our close).
  ParserOptions();
  GMimeStream* stream = g_mime_stream_fs_new(fd);
  g_mime_stream_fs_set_owner(GMIME_STREAM_FS(stream), FALSE);
  ImportStream(stream, message, true);
  g_object_unref(stream);
  if (source) {
    std::string bytes;
    if (ReadWhole(fd, info.st_size, bytes)) *source = std::make_shared<const std::string>(std::move(bytes));
    else source->reset();
  }
  ::close(fd);
  return true;
}

}  // namespace mapi
