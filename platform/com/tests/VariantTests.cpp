/*
 * Checks the type tag that each kind of value gets, the conversions between types, and the codes
 * thrown when a conversion is impossible. The conversions run from tables or through CodeOf, which
 * turns a throw into a comparable code. The last test nests arrays in the way table rows do.
 */
#include <gtest/gtest.h>

#include "com/Exceptions.h"
#include "com/Variant.h"

using namespace com;

namespace {

// Gives S_OK when nothing is thrown. Exceptions of other types pass through and fail the test.
HRESULT CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const OleException& e) {
    return e.Code();
  }
  return S_OK;
}

}  // namespace

TEST(Variant, TypesOfEachKind) {
  EXPECT_EQ(Variant().Type(), VT_EMPTY);
  EXPECT_EQ(Variant(7).Type(), VT_I4);
  EXPECT_EQ(Variant(true).Type(), VT_BOOL);
  EXPECT_EQ(Variant(L"x").Type(), VT_BSTR);
  EXPECT_EQ(Variant(2.5).Type(), VT_R8);
  EXPECT_EQ(Variant::Date(45000.5).Type(), VT_DATE);
  EXPECT_EQ(Variant(uint8_t{1}).Type(), VT_UI1);
  EXPECT_EQ(Variant(DispatchPtr()).Type(), VT_DISPATCH);
  // An array's type is the array flag combined with the type of its elements.
  EXPECT_EQ(Variant(VariantArray{}).Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(Variant(ByteArray{1, 2}).Type(), VT_ARRAY | VT_UI1);
  // A date and a double of the same value are different values.
  EXPECT_NE(Variant::Date(1.0), Variant(1.0));
}

TEST(Variant, ChangesTypeAsTheAutomationRulesDo) {
  struct Case {
    Variant in;
    int32_t asInt;
    std::wstring asText;
    bool asBool;
  };
  // True becomes -1, not 1, as automation stores it with all bits set. Text may have blanks around
  // a number: " 42 " reads as 42 but stays unchanged as text.
  const Case cases[] = {
      {Variant(), 0, L"", false},
      {Variant(-12), -12, L"-12", true},
      {Variant(true), -1, L"True", true},
      {Variant(false), 0, L"False", false},
      {Variant(uint8_t{200}), 200, L"200", true},
      {Variant(2.5), 2, L"2.5", true},  // half rounds to even
      {Variant(3.5), 4, L"3.5", true},
      {Variant(L" 42 "), 42, L" 42 ", true},
      {Variant(L"0"), 0, L"0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(c.in.ToInt(), c.asInt);
    EXPECT_EQ(c.in.ToText(), c.asText);
    EXPECT_EQ(c.in.ToBool(), c.asBool);
  }
  EXPECT_TRUE(Variant(L"true").ToBool());
  EXPECT_DOUBLE_EQ(Variant::Date(45000.25).ToDate(), 45000.25);
  EXPECT_DOUBLE_EQ(Variant(L"1.5e2").ToDouble(), 150.0);
}

TEST(Variant, ImpossibleChangesThrowTheirCodes) {
  EXPECT_EQ(CodeOf([] { Variant(L"abc").ToInt(); }), DISP_E_TYPEMISMATCH);
  // Empty text is no number and throws, unlike an empty Variant, which reads as 0 in the table
  // above.
  EXPECT_EQ(CodeOf([] { Variant(L"").ToInt(); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(CodeOf([] { Variant(L"maybe").ToBool(); }), DISP_E_TYPEMISMATCH);
  // 3e10 is a number but lies beyond the 32-bit limit of 2147483647, so it is an overflow and not
  // a type mismatch.
  EXPECT_EQ(CodeOf([] { Variant(3e10).ToInt(); }), DISP_E_OVERFLOW);
  EXPECT_EQ(CodeOf([] { Variant(5).ToDispatch(); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(CodeOf([] { Variant(L"x").ToArray(); }), DISP_E_TYPEMISMATCH);
  // An array of variants does not convert to bytes, even when it is empty.
  EXPECT_EQ(CodeOf([] { Variant(VariantArray{}).ToBytes(); }), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(CodeOf([] { Variant(ByteArray{}).ToText(); }), DISP_E_TYPEMISMATCH);
  // An empty Variant gives a null pointer without throwing, while the number 5 above is refused.
  EXPECT_EQ(CodeOf([] { EXPECT_FALSE(Variant().ToDispatch()); }), S_OK);
}

TEST(Variant, TableRowsNestArraysOfArrays) {
  // Rows as a table answers them: each row an array of column values.
  Variant rows(VariantArray{
      Variant(VariantArray{Variant(L"Inbox"), Variant(ByteArray{0xAB, 0x01}), Variant()}),
      Variant(VariantArray{Variant(L"Sent"), Variant(VariantArray{Variant(uint8_t{0xCD})}),
                           Variant(3)}),
  });
  const VariantArray& all = rows.ToArray();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ToArray()[0].ToText(), L"Inbox");
  EXPECT_EQ(all[0].ToArray()[1].ToBytes(), (ByteArray{0xAB, 0x01}));
  EXPECT_TRUE(all[0].ToArray()[2].IsEmpty());
  // A byte inside an array of variants keeps its own type tag, unlike the packed ByteArray in the
  // first row.
  EXPECT_EQ(all[1].ToArray()[1].ToArray()[0].Type(), VT_UI1);
  Variant copy = rows;
  // Equality has to reach through all the nested levels, not just the outer array.
  EXPECT_EQ(copy, rows);
}
