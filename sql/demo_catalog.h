#pragma once
// Fixed word lists and categories from which the account-set generator makes
// a clothing and footwear shop: product classes with their units, size
// ranges and price bands, colours, sizes, brands, and the words of unit,
// employee and card holder names. Read-only constants.

#include <string>
#include <vector>

namespace quill::sql {

struct SizeGroupDef {
  int id;
  const char* name;
  std::vector<const char*> sizes;  // size codes in column order
};

struct ColorDef {
  const char* code;
  const char* name;
  int group;
};

struct SubCategoryDef {
  const char* code;  // two letters, start of the products' user codes
  const char* name;
  const char* unit;
  int sizeGroup;
  int priceLow;  // retail price band in yuan
  int priceHigh;
  bool uniqueCode;  // each item carries its own code
  std::vector<const char*> styles;
};

struct CategoryDef {
  const char* name;
  int sex;  // 0 any, 1 men, 2 women
  std::vector<SubCategoryDef> subs;
};

const std::vector<SizeGroupDef>& sizeGroups();
// Every size code once, in the order the SizeType rows are made (their ids
// are the positions + 1).
const std::vector<std::string>& allSizes();
const std::vector<ColorDef>& colors();
const std::vector<const char*>& colorGroups();
const std::vector<CategoryDef>& categories();
const std::vector<const char*>& brands();
const std::vector<const char*>& seasons();
const std::vector<const char*>& materials();
const std::vector<const char*>& origins();

const std::vector<const char*>& customerCities();
const std::vector<const char*>& customerWords();
const std::vector<const char*>& customerSuffixes();
const std::vector<const char*>& supplierPlaces();
const std::vector<const char*>& supplierWords();
const std::vector<const char*>& supplierSuffixes();
const std::vector<const char*>& surnames();
const std::vector<const char*>& givenNames();
const std::vector<const char*>& shopNames();
const std::vector<const char*>& departments();

}  // namespace quill::sql
