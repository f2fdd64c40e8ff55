#pragma once
// The names of the tables and columns of Data.mdb (core/schema/schema.sql),
// the one place code takes them from. SQL text gets a name only from here,
// quoted by db::quoteIdentifier where it needs quoting; values always go in
// as bound parameters. tests/core/test_columns checks this list against the
// schema.
#include <QString>
#include <QStringList>
#include <vector>

namespace schema {

// 系统管理员: the accounts.
namespace account {
inline const QString table = QStringLiteral("系统管理员");
inline const QString name = QStringLiteral("用户名");
inline const QString password = QStringLiteral("密码");
inline const QString super = QStringLiteral("权限");
}  // namespace account

// 隶属部门: the departments. A department's parent is named by its name.
namespace department {
inline const QString table = QStringLiteral("隶属部门");
inline const QString id = QStringLiteral("id");
inline const QString name = QStringLiteral("隶属部门");
inline const QString parent = QStringLiteral("上层部门");
inline const QString level = QStringLiteral("层次");
inline const QString duties = QStringLiteral("部门职责");
inline const QString code = QStringLiteral("机构号");
}  // namespace department

// 农户详细资料: the farmer households; 隶属部门 holds the department's id.
namespace farmer {
inline const QString table = QStringLiteral("农户详细资料");
// The farmers with their department's name (the list, the search, the export).
inline const QString view = QStringLiteral("v农户详细资料");
// A column of the view only, always empty for farmers.
inline const QString position = QStringLiteral("职务");
inline const QString number = QStringLiteral("农户编号");
inline const QString department = QStringLiteral("隶属部门");
inline const QString contract = QStringLiteral("合同编号");
inline const QString registered = QStringLiteral("登记日期");
inline const QString born = QStringLiteral("出生日期");
inline const QString name = QStringLiteral("姓名");
inline const QString sex = QStringLiteral("性别");
inline const QString ethnicGroup = QStringLiteral("民族");
inline const QString origin = QStringLiteral("籍贯");
inline const QString politicalStatus = QStringLiteral("政治面貌");
inline const QString registrationType = QStringLiteral("户口性质");
inline const QString township = QStringLiteral("乡(镇)");
inline const QString village = QStringLiteral("村");
inline const QString villageGroup = QStringLiteral("组");
inline const QString item1 = QStringLiteral("项目1");
inline const QString unit1 = QStringLiteral("单位1");
inline const QString kind1 = QStringLiteral("品种1");
inline const QString item2 = QStringLiteral("项目2");
inline const QString unit2 = QStringLiteral("单位2");
inline const QString kind2 = QStringLiteral("品种2");
inline const QString status = QStringLiteral("状态");
inline const QString idNumber = QStringLiteral("身份证号");
inline const QString householdSize = QStringLiteral("家庭人口");
inline const QString land = QStringLiteral("承包土地(亩)");
inline const QString privateLoans = QStringLiteral("民间借贷(万元)");
inline const QString health = QStringLiteral("身体状况");
inline const QString members = QStringLiteral("其他主要成员");
inline const QString spouseName = QStringLiteral("配偶姓名");
inline const QString owed = QStringLiteral("欠信用社贷(万元)");
inline const QString spouseEmployer = QStringLiteral("配偶单位");
inline const QString other = QStringLiteral("其他");
inline const QString lawRecord = QStringLiteral("遵纪守法情况");
inline const QString creditStanding = QStringLiteral("借款人信用状况");
inline const QString officerOpinion = QStringLiteral("信贷员意见");
inline const QString cooperativeOpinion = QStringLiteral("信用社意见");
inline const QString creditLine = QStringLiteral("核定借款额度");
inline const QString age = QStringLiteral("年龄");
inline const QString spouseAge = QStringLiteral("配偶年龄");
inline const QString income1 = QStringLiteral("收入(元)1");
inline const QString income2 = QStringLiteral("收入(元)2");
inline const QString photo = QStringLiteral("照片路径");
}  // namespace farmer

// 农户照片: on a server only, a farmer's photo itself (the picture's bytes),
// keyed by the farmer's rowid; a file keeps only 照片路径.
namespace farmerphoto {
inline const QString table = QStringLiteral("农户照片");
inline const QString farmer = QStringLiteral("农户");
inline const QString format = QStringLiteral("格式");
inline const QString size = QStringLiteral("大小");
inline const QString picture = QStringLiteral("图片");
}  // namespace farmerphoto

// 公司信息: the company, one row.
namespace company {
inline const QString table = QStringLiteral("公司信息");
inline const QString name = QStringLiteral("公司名称");
inline const QString representative = QStringLiteral("法人代表");
inline const QString phone = QStringLiteral("电话");
inline const QString fax = QStringLiteral("传真");
inline const QString postcode = QStringLiteral("邮编");
inline const QString address = QStringLiteral("地址");
inline const QString website = QStringLiteral("网址");
inline const QString trademark = QStringLiteral("商标");
}  // namespace company

// 可查询列表清单: the names of the lookup tables. Each lookup table has one
// column, named like the table.
namespace lookuplist {
inline const QString table = QStringLiteral("可查询列表清单");
inline const QString tableName = QStringLiteral("TableName");
}  // namespace lookuplist

// Note: the bulletin notes.
namespace note {
inline const QString table = QStringLiteral("Note");
inline const QString id = QStringLiteral("ID");
inline const QString text = QStringLiteral("Note");
inline const QString written = QStringLiteral("isDay");
}  // namespace note

// 农户文本索引状态: one row, whether the text index of the long texts
// follows the farmers (core/schema/FarmerTextIndex).
namespace textindexstate {
inline const QString table = QStringLiteral("农户文本索引状态");
inline const QString changes = QStringLiteral("改动");
inline const QString indexed = QStringLiteral("已索引");
}  // namespace textindexstate

// 修改记录: the change history (core/schema/History); 修改记录链: where its
// chain begins and ends.
namespace changes {
inline const QString table = QStringLiteral("修改记录");
inline const QString chain = QStringLiteral("修改记录链");
}  // namespace changes

// The lookup tables the schema creates (the rows of 可查询列表清单).
inline QStringList lookupTables() {
    return {farmer::ethnicGroup, farmer::origin,  farmer::politicalStatus, farmer::registrationType,
            farmer::township,    farmer::village, farmer::villageGroup,    farmer::item1,
            farmer::unit1,       farmer::kind1,   farmer::item2,           farmer::unit2,
            farmer::kind2,       farmer::status};
}

// Every table with its columns in the schema's order.
struct TableColumns {
    QString table;
    QStringList columns;
};
inline std::vector<TableColumns> allTables() {
    using namespace farmer;
    std::vector<TableColumns> out{
        {account::table, {account::name, account::password, account::super}},
        {department::table,
         {department::id, department::name, department::parent, department::level, department::duties, department::code}},
        {farmer::table,
         {number,
          farmer::department,
          contract,
          registered,
          born,
          farmer::name,
          sex,
          ethnicGroup,
          origin,
          politicalStatus,
          registrationType,
          township,
          village,
          villageGroup,
          item1,
          unit1,
          kind1,
          item2,
          unit2,
          kind2,
          farmer::status,
          idNumber,
          householdSize,
          land,
          privateLoans,
          health,
          members,
          spouseName,
          owed,
          spouseEmployer,
          other,
          lawRecord,
          creditStanding,
          officerOpinion,
          cooperativeOpinion,
          creditLine,
          age,
          spouseAge,
          income1,
          income2,
          photo}},
        {company::table,
         {company::name, company::representative, company::phone, company::fax, company::postcode, company::address, company::website,
          company::trademark}},
        {lookuplist::table, {lookuplist::tableName}},
        {note::table, {note::id, note::text, note::written}},
    };
    for (const QString& t : lookupTables()) out.push_back({t, {t}});
    // The text index: a table per long text (FTS5, one column of words) with
    // the shadow tables FTS5 keeps, and its state.
    for (const QString& c : {lawRecord, creditStanding, officerOpinion, cooperativeOpinion, creditLine}) {
        const QString t = QStringLiteral("农户文本_") + c;
        out.push_back({t, {QStringLiteral("词")}});
        out.push_back({t + QStringLiteral("_data"), {QStringLiteral("id"), QStringLiteral("block")}});
        out.push_back({t + QStringLiteral("_idx"), {QStringLiteral("segid"), QStringLiteral("term"), QStringLiteral("pgno")}});
        out.push_back({t + QStringLiteral("_config"), {QStringLiteral("k"), QStringLiteral("v")}});
    }
    out.push_back({textindexstate::table, {textindexstate::changes, textindexstate::indexed}});
    out.push_back(
        {changes::table,
         {QStringLiteral("序号"), QStringLiteral("批次"), QStringLiteral("时间"), QStringLiteral("用户名"), QStringLiteral("地址"),
          QStringLiteral("种类"), QStringLiteral("表名"), QStringLiteral("对象"), QStringLiteral("内容"), QStringLiteral("散列")}});
    out.push_back(
        {changes::chain, {QStringLiteral("起点序号"), QStringLiteral("起点散列"), QStringLiteral("末序号"), QStringLiteral("末散列")}});
    return out;
}

// The tables an archive on a server has beside those of schema.sql (made by
// the server's own scripts), with their columns, and the server version
// that brought each.
struct ServerTable {
    TableColumns table;
    int since;
};
inline std::vector<ServerTable> serverOnlyTables() {
    return {{{farmerphoto::table, {farmerphoto::farmer, farmerphoto::format, farmerphoto::size, farmerphoto::picture}}, 10}};
}

}  // namespace schema
