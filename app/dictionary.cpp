#include "app/dictionary.h"

#include <cassert>
#include <memory>

#include "classes/error_manager.h"
#include "app/sample_data.h"
#include "data/brv/brevane.h"

namespace sums::app {

classes::FileManager* CustomerFile = nullptr;
classes::RelationManager* CustomerRelations = nullptr;
classes::FileManager* GoodsFile = nullptr;
classes::RelationManager* GoodsRelations = nullptr;

namespace {

// The managers are global objects, made once and reused by later starts.
CustomerFileManager g_customer_file;
CustomerRelationManager g_customer_relations;
GoodsFileManager g_goods_file;
GoodsRelationManager g_goods_relations;

// Seconds after which the lock of a program that died holding a file may be
// taken over.
constexpr int16_t kLockRecoverSeconds = 10;

}  // namespace

data::DeclaredFile& Customer() {
  static std::unique_ptr<data::DeclaredFile> file = data::NewCustomerFile(data::brv::BrevaneDriver());
  return *file;
}

data::DeclaredFile& Goods() {
  static std::unique_ptr<data::DeclaredFile> file = data::NewGoodsFile(data::brv::BrevaneDriver());
  return *file;
}

data::CustomerRecord& CustomerBuffer() {
  return *reinterpret_cast<data::CustomerRecord*>(Customer().record());
}

data::GoodsRecord& GoodsBuffer() {
  return *reinterpret_cast<data::GoodsRecord*>(Goods().record());
}

void CustomerRelationManager::Shutdown() {
  if (ME) ME->Shutdown();
  CustomerFile = nullptr;
  classes::RelationManager::Shutdown();
  CustomerRelations = nullptr;
}

void GoodsRelationManager::Shutdown() {
  if (ME) ME->Shutdown();
  GoodsFile = nullptr;
  classes::RelationManager::Shutdown();
  GoodsRelations = nullptr;
}

void StartDictionary() {
  using classes::RelationMode;
  // A first start: the customer file is made with the sample customers.
  if (SampleDataEnabled()) FillSampleData();
  CustomerRelations = &g_customer_relations;
  GoodsRelations = &g_goods_relations;

  data::DeclaredFile& customer = Customer();
  g_customer_file.Initialize(&customer.file(), &classes::GlobalErrors());
  g_customer_file.FILENAMEVALUE = "Customer";
  g_customer_file.CREATE = 1;
  g_customer_file.LOCKRECOVER = kLockRecoverSeconds;
  for (const char* label : {"CUS:ByName", "CUS:ByStartDateName", "CUS:ByPhone", "CUS:BySuburb"})
    g_customer_file.AddKey(customer.Key(label), label, false);
  g_customer_file.AddKey(customer.Key("CUS:ByID"), "CUS:ByID", true);
  CustomerFile = &g_customer_file;
  g_customer_relations.Initialize(&g_customer_file, true);
  g_customer_relations.AddRelation(&g_goods_relations, RelationMode::kCascade, RelationMode::kCascade,
                                   Goods().Key("GOD:ByID"));

  data::DeclaredFile& goods = Goods();
  g_goods_file.Initialize(&goods.file(), &classes::GlobalErrors());
  g_goods_file.FILENAMEVALUE = "Goods";
  g_goods_file.CREATE = 1;
  g_goods_file.LOCKRECOVER = kLockRecoverSeconds;
  g_goods_file.AddKey(goods.Key("GOD:ByID"), "GOD:ByID", false);
  GoodsFile = &g_goods_file;
  g_goods_relations.Initialize(&g_goods_file, true);
  // The pair names a field of each file, so it is added once both relation
  // managers know their file managers (the goods side is read through
  // GoodsRelationManager's ME).
  const bool linked = g_customer_relations.AddRelationLink("CUS:CUSID", "GOD:CUSID");
  assert(linked && "the customer-goods relation names fields of both files");
  (void)linked;
  g_goods_relations.AddRelation(&g_customer_relations, RelationMode::kNone, RelationMode::kNone, nullptr);
}

void ShutdownDictionary() {
  g_customer_relations.Shutdown();
  g_goods_relations.Shutdown();
}

}  // namespace sums::app
