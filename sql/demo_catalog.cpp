/*
 * Holds fixed reference tables for the demo business: size groups, colours and colour groups,
 * product categories with their types, and word lists for brands, places, people, shops and
 * departments. Each function returns a reference to a function-local static built on its first
 * call. Later calls therefore return the same object with the same order, which keeps any pick by
 * index repeatable from run to run.
 */
#include "sql/demo_catalog.h"

namespace quill::sql {

const std::vector<SizeGroupDef>& sizeGroups() {
  // Each group is an id, a name and its sizes in display order; the ids run 1 to 6, the same
  // values the product types in categories carry in their fourth field.
  static const std::vector<SizeGroupDef> groups = {
      {1, "上装", {"S", "M", "L", "XL", "XXL", "3XL"}},
      {2, "裤装", {"27", "28", "29", "30", "31", "32", "33", "34", "36"}},
      {3, "女鞋", {"35", "36", "37", "38", "39"}},
      {4, "男鞋", {"39", "40", "41", "42", "43", "44"}},
      {5, "均码", {"F"}},
      {6, "童装", {"100", "110", "120", "130", "140", "150"}},
  };
  return groups;
}

const std::vector<std::string>& allSizes() {
  // Merges every group's sizes into one list without duplicates, keeping each size where it first
  // appears. 36 stays among the trouser sizes and 39 among the women's shoe sizes, so 33 listed
  // sizes give 31 entries.
  static const std::vector<std::string> sizes = [] {
    std::vector<std::string> out;
    for (const SizeGroupDef& g : sizeGroups()) {
      for (const char* s : g.sizes) {
        bool seen = false;
        // A linear scan is enough for a list this short, and the language runs the lambda only
        // once, on the first call.
        for (const std::string& have : out) seen = seen || have == s;
        if (!seen) out.emplace_back(s);
      }
    }
    return out;
  }();
  return sizes;
}

const std::vector<ColorDef>& colors() {
  // Sixteen colours, each a two-digit code, a name and a number from 1 to 5; colorGroups has five
  // entries.
  static const std::vector<ColorDef> list = {
      {"01", "黑色", 1}, {"02", "白色", 1}, {"03", "灰色", 1}, {"04", "藏青", 3},
      {"05", "红色", 2}, {"06", "酒红", 2}, {"07", "粉色", 2}, {"08", "天蓝", 3},
      {"09", "宝蓝", 3}, {"10", "军绿", 4}, {"11", "卡其", 5}, {"12", "米白", 1},
      {"13", "咖啡", 5}, {"14", "姜黄", 4}, {"15", "浅紫", 3}, {"16", "驼色", 5},
  };
  return list;
}

const std::vector<const char*>& colorGroups() {
  static const std::vector<const char*> list = {"黑白灰", "红粉系", "蓝紫系", "绿黄系", "棕卡系"};
  return list;
}

const std::vector<CategoryDef>& categories() {
  // Five categories, each a name, a number and its product types. Every type is a two-letter code,
  // a name, a unit, a size-group id, two amounts with the first below the second, a flag set on
  // five of the 22 types, and four style words.
  static const std::vector<CategoryDef> list = {
      {"男装", 1,
       {{"TX", "T恤", "件", 1, 79, 199, false, {"圆领", "V领", "印花", "条纹", "纯色"}},
        {"CS", "衬衫", "件", 1, 129, 299, false, {"商务", "牛津纺", "格子", "休闲"}},
        {"JK", "夹克", "件", 1, 299, 699, false, {"立领", "工装", "飞行员", "连帽"}},
        {"YR", "羽绒服", "件", 1, 499, 1299, true, {"轻薄", "加厚", "中长款", "连帽"}},
        {"NZ", "牛仔裤", "条", 2, 159, 399, false, {"直筒", "修身", "宽松", "九分"}},
        {"XK", "休闲裤", "条", 2, 139, 329, false, {"束脚", "直筒", "工装", "商务"}}}},
      {"女装", 2,
       {{"LY", "连衣裙", "件", 1, 199, 599, false, {"碎花", "收腰", "针织", "雪纺"}},
        {"BQ", "半身裙", "条", 1, 129, 329, false, {"百褶", "A字", "包臀", "牛仔"}},
        {"ZZ", "针织衫", "件", 1, 159, 399, false, {"开衫", "套头", "高领", "镂空"}},
        {"FY", "风衣", "件", 1, 399, 999, true, {"双排扣", "中长款", "收腰", "连帽"}},
        {"DD", "打底裤", "条", 1, 59, 129, false, {"加绒", "九分", "高腰", "薄款"}}}},
      {"童装", 0,
       {{"TT", "童装T恤", "件", 6, 49, 129, false, {"卡通", "印花", "条纹", "纯棉"}},
        {"TW", "童装外套", "件", 6, 129, 299, false, {"连帽", "夹棉", "防风", "摇粒绒"}}}},
      {"鞋类", 0,
       {{"YD", "运动鞋", "双", 4, 299, 899, true, {"跑步", "篮球", "休闲", "训练"}},
        {"PX", "皮鞋", "双", 4, 399, 999, true, {"商务", "系带", "一脚蹬", "布洛克"}},
        {"XX", "休闲鞋", "双", 3, 199, 499, false, {"帆布", "板鞋", "乐福", "小白鞋"}},
        {"LX", "凉鞋", "双", 3, 99, 299, false, {"平底", "坡跟", "罗马", "一字带"}},
        {"XZ", "靴子", "双", 3, 399, 1099, true, {"短靴", "长靴", "马丁", "切尔西"}}}},
      {"配饰", 0,
       {{"MZ", "帽子", "顶", 5, 49, 159, false, {"棒球", "渔夫", "针织", "贝雷"}},
        {"WJ", "围巾", "条", 5, 69, 259, false, {"羊毛", "格纹", "丝巾", "针织"}},
        {"WZ", "袜子", "双", 5, 15, 39, false, {"纯棉", "船袜", "中筒", "运动"}},
        {"PD", "皮带", "条", 5, 99, 299, false, {"自动扣", "针扣", "编织", "商务"}}}},
  };
  return list;
}

const std::vector<const char*>& brands() {
  // Six brand names in a fixed order; their order matters to any pick by index.
  static const std::vector<const char*> list = {"云裳", "青禾", "北辰", "步云", "溪山", "墨羽"};
  return list;
}

const std::vector<const char*>& seasons() {
  static const std::vector<const char*> list = {"春季", "夏季", "秋季", "冬季", "四季"};
  return list;
}

const std::vector<const char*>& materials() {
  static const std::vector<const char*> list = {"纯棉", "莫代尔", "亚麻", "羊毛", "涤纶", "真皮",
                                                "牛皮", "帆布", "针织", "天丝"};
  return list;
}

const std::vector<const char*>& origins() {
  // Origins and supplierPlaces share several cities but are separate lists, each with its own
  // order.
  static const std::vector<const char*> list = {"广州", "杭州", "晋江", "东莞", "宁波", "温州", "苏州"};
  return list;
}

const std::vector<const char*>& customerCities() {
  // Twenty cities; customerWords and customerSuffixes add ten and three more words.
  static const std::vector<const char*> list = {"北京", "天津", "石家庄", "济南", "郑州", "武汉", "长沙",
                                                "成都", "重庆", "西安", "南京", "合肥", "南昌", "福州",
                                                "昆明", "沈阳", "哈尔滨", "长春", "太原", "兰州"};
  return list;
}

const std::vector<const char*>& customerWords() {
  static const std::vector<const char*> list = {"锦绣", "华美", "衣尚", "丽人", "潮流",
                                                "金梭", "时代", "百合", "新星", "名品"};
  return list;
}

const std::vector<const char*>& customerSuffixes() {
  static const std::vector<const char*> list = {"服饰商行", "服装店", "商贸有限公司"};
  return list;
}

const std::vector<const char*>& supplierPlaces() {
  static const std::vector<const char*> list = {"广州", "东莞", "晋江", "石狮", "杭州",
                                                "宁波", "温州", "泉州", "苏州", "佛山"};
  return list;
}

const std::vector<const char*>& supplierWords() {
  static const std::vector<const char*> list = {"宏达", "永盛", "华丰", "鑫源", "恒美", "锦程"};
  return list;
}

const std::vector<const char*>& supplierSuffixes() {
  static const std::vector<const char*> list = {"制衣厂", "鞋业有限公司", "服饰有限公司", "针织厂"};
  return list;
}

const std::vector<const char*>& surnames() {
  // Twenty surnames and twenty given names, two of the given names being two characters long.
  static const std::vector<const char*> list = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "周", "吴",
                                                "徐", "孙", "马", "朱", "胡", "郭", "何", "林", "罗", "高"};
  return list;
}

const std::vector<const char*>& givenNames() {
  static const std::vector<const char*> list = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军",
                                                "洋", "勇", "艳", "杰", "娟", "涛", "明", "超", "秀兰", "霞"};
  return list;
}

const std::vector<const char*>& shopNames() {
  // Eight shop names, in a fixed order.
  static const std::vector<const char*> list = {"王府井店", "南京路店", "天河店", "春熙路店", "解放碑店",
                                                "西单店", "江汉路店", "五一广场店"};
  return list;
}

const std::vector<const char*>& departments() {
  // Five department names, in a fixed order.
  static const std::vector<const char*> list = {"总经办", "采购部", "销售部", "财务部", "门店运营部"};
  return list;
}

}  // namespace quill::sql
