// Contents and hierarchy tables, and the recordset of their SQL queries.
#include <mutex>

#include "com/Exceptions.h"
#include "mapi/FaultInjector.h"
#include "mapi/MapiError.h"
#include "mapi/MapiLibrary.h"
#include "mapi/SqlQuery.h"
#include "mapi/dispatch/MapiObject.h"
#include "mapi/dispatch/Objects.h"
#include "mapi/dispatch/PropVariant.h"

namespace mapi {
namespace {

// What ExecSQL answers. Its failures are plain automation errors, as a
// recordset's are, not dispatch exceptions.
class RecordsetObject : public com::DispatchObject {
 public:
  explicit RecordsetObject(int64_t count) : count_(count) {}

 protected:
  // The count and Close answer property reads and method calls alike, but not Put. Once closed,
  // both fail, so a second Close is an error too.
  com::Variant InvokeMember(com::DispId id, com::InvokeKind kind, const com::Args&) override {
    constexpr com::HRESULT kObjectClosed = com::MakeHResult(0x800A0E78u);
    std::lock_guard<std::mutex> guard(lock_);
    if (id == kRecordsetRecordCount && kind != com::InvokeKind::Put) {
      if (closed_) throw com::OleException(kObjectClosed);
      return com::Variant(int32_t(count_));
    }
    if (id == kRecordsetClose && kind != com::InvokeKind::Put) {
      if (closed_) throw com::OleException(kObjectClosed);
      closed_ = true;
      return {};
    }
    throw com::OleException(com::DISP_E_MEMBERNOTFOUND);
  }

 private:
  std::mutex lock_;
  int64_t count_;
  bool closed_ = false;
};

// A cursor over one folder's table. Columns and position belong to this object, and lock_ is held
// for the whole of a call, so two threads that fetch rows through it take turns and do not get the
// same position twice.
class TableObject : public MapiObject {
 public:
  TableObject(std::shared_ptr<StoreFile> store, int64_t folder, TableKind kind)
      : store_(std::move(store)), folder_(folder), kind_(kind) {}

 protected:
  com::Variant Member(com::DispId id, com::InvokeKind kind, const com::Args& args) override {
    std::lock_guard<std::mutex> guard(lock_);
    switch (id) {
      case 3:  // Columns := array of tags
        if (IsPut(kind)) {
          com::CheckArgCount(args, 1);
          SetColumns(args[0]);
          return {};
        }
        break;
      case 2:  // RowCount
        if (!IsGet(kind)) break;
        CheckFault(L"MAPITable.RowCount");
        return com::Variant(int32_t(store_->TableRowCount(kind_, folder_)));
      case 4:  // GoToFirst
        if (!IsGet(kind)) break;
        position_ = 0;
        return {};
      case 6:  // seek to an absolute, zero-based row
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1);
        CheckFault(L"MAPITable.Seek");
        // A negative row becomes 0. There is no upper check here, so a seek past the last row is
        // kept as asked.
        position_ = std::max<int64_t>(0, args[0].ToInt());
        return {};
      case 8:  // GetRows(n): up to n rows from the position, none at the end
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1);
        return GetRows(args[0].ToInt());
      case 0x6002000E:  // ExecSQL(query) -> recordset
        if (!IsGet(kind)) break;
        com::CheckArgCount(args, 1);
        CheckFault(L"MAPITable.ExecSQL");
        if (kind_ != TableKind::Contents)
          throw MapiError(L"MAPITable.ExecSQL", MAPI_E_NO_SUPPORT, L"only contents tables answer queries");
        // The matches are counted at once and the recordset keeps just the number, so later
        // changes to the folder do not alter it.
        return Object(new RecordsetObject(CountQueryMatches(*store_, folder_, args[0].ToText())));
      default:
        break;
    }
    NoSuchMember();
  }

 private:
  // Tags arrive as signed 32-bit integers: 0x8001001F comes as -2147418081, and the cast restores
  // it. The list is built aside and moved in last, so an element that fails to convert leaves the
  // old columns in force.
  void SetColumns(const com::Variant& value) {
    std::vector<uint32_t> columns;
    for (const com::Variant& tag : value.ToArray()) columns.push_back(uint32_t(tag.ToInt()));
    columns_ = std::move(columns);
  }

  com::Variant GetRows(int32_t count) {
    CheckFault(L"MAPITable.GetRows");
    std::vector<uint32_t> columns = columns_;
    // With no columns set, rows hold the entry ID alone. The default goes into the local copy, so
    // columns_ itself stays empty.
    if (columns.empty()) columns = {PR_ENTRYID};
    com::VariantArray rows;
    for (const TableRow& row : store_->TableRows(kind_, folder_, columns, position_, count)) {
      com::VariantArray values;
      // A missing cell still takes its place as an empty variant, which keeps the values after it
      // in line with their columns.
      for (const auto& cell : row) values.push_back(cell ? VariantFromProp(*cell) : com::Variant());
      rows.emplace_back(std::move(values));
    }
    // Moves by the rows delivered, not by count: over 25 rows, three calls for 10 give 10, 10 and
    // 5 and end at 25. A conversion that throws earlier leaves the position where it was.
    position_ += int64_t(rows.size());
    return com::Variant(std::move(rows));
  }

  std::mutex lock_;
  std::shared_ptr<StoreFile> store_;
  int64_t folder_;
  TableKind kind_;
  std::vector<uint32_t> columns_;
  int64_t position_ = 0;
};

}  // namespace

com::IDispatch* NewTable(std::shared_ptr<StoreFile> store, int64_t folderId, TableKind kind) {
  return new TableObject(std::move(store), folderId, kind);
}

}  // namespace mapi
