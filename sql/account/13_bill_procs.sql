-- Account set: saving bills. The server's bill batch calls these
-- positionally, inside its own transaction, and raises its own error when a
-- procedure returns a negative value; so none of them raises or returns rows.
--
-- Return values of the header procedures: the bill code (VchCode), or
--   -1 the bill to update does not exist
--   -2 the bill is posted (posted bills are not changed)
--   -3 a voucher type or date that does not fit this procedure
--   -4 another bill of the type has this number
--   -5 the date lies in a closed period
--   -6 an unknown unit, employee or warehouse
--   -9 a database error

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZCheckBillDate') AND type = 'P')
  DROP PROCEDURE FZCheckBillDate
GO
-- 0 for a yyyy-mm-dd date after the last year-end closing, -3 for no date,
-- -5 for a date in a closed period.
CREATE PROCEDURE FZCheckBillDate
  @szDate varchar(10)
AS
  SET NOCOUNT ON
  DECLARE @closed varchar(10)
  IF datalength(isnull(@szDate, '')) <> 10
     OR @szDate NOT LIKE '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]'
     OR isdate(replace(@szDate, '-', '')) = 0
    RETURN -3
  SET @closed = ''
  SELECT @closed = Value FROM SysData WHERE Name = 'YearCloseDate'
  IF @closed <> '' AND @szDate <= @closed
    RETURN -5
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZCheckBillBase') AND type = 'P')
  DROP PROCEDURE FZCheckBillBase
GO
-- 0 when every non-empty identifier names a record, else -6.
CREATE PROCEDURE FZCheckBillBase
  @BtypeId  varchar(25),
  @EtypeId  varchar(25),
  @KtypeId  varchar(25),
  @KtypeId2 varchar(25)
AS
  SET NOCOUNT ON
  IF isnull(@BtypeId, '') <> '' AND NOT EXISTS (SELECT 1 FROM btype WHERE typeId = @BtypeId)
    RETURN -6
  IF isnull(@EtypeId, '') <> '' AND NOT EXISTS (SELECT 1 FROM etype WHERE typeId = @EtypeId)
    RETURN -6
  IF isnull(@KtypeId, '') <> '' AND NOT EXISTS (SELECT 1 FROM ktype WHERE typeId = @KtypeId)
    RETURN -6
  IF isnull(@KtypeId2, '') <> '' AND NOT EXISTS (SELECT 1 FROM ktype WHERE typeId = @KtypeId2)
    RETURN -6
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZCheckBillNumber') AND type = 'P')
  DROP PROCEDURE FZCheckBillNumber
GO
-- Gives a bill its number: an empty @szNumber takes the next one of the
-- voucher type; a typed one must not be on another bill of the type
-- (@nVchCode: the bill itself, 0 for a new one). 0 or -4.
CREATE PROCEDURE FZCheckBillNumber
  @nVchCode int,
  @nVchType int,
  @szDate   varchar(10),
  @szNumber varchar(50) OUTPUT
AS
  SET NOCOUNT ON
  DECLARE @ret int
  IF isnull(@szNumber, '') = ''
  BEGIN
    IF @nVchCode <> 0
      SELECT @szNumber = Number FROM dlyndx WHERE VchCode = @nVchCode
    IF isnull(@szNumber, '') = ''
    BEGIN
      EXEC @ret = FZGetVchNumber 0, @nVchType, @szDate, '', @szNumber OUTPUT
      IF @ret <> 0
        RETURN -3
    END
    RETURN 0
  END
  IF EXISTS (SELECT 1 FROM dlyndx
              WHERE VchType = @nVchType AND Number = @szNumber AND VchCode <> @nVchCode)
    RETURN -4
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZCheckBillUpdate') AND type = 'P')
  DROP PROCEDURE FZCheckBillUpdate
GO
-- May an existing bill be saved again as this voucher type? 0, -1 (no such
-- bill), -2 (posted), -3 (another voucher type), -5 (its old date is closed).
CREATE PROCEDURE FZCheckBillUpdate
  @nVchCode int,
  @nVchType int
AS
  SET NOCOUNT ON
  DECLARE @oldType int, @posted tinyint, @oldDate varchar(10), @ret int
  IF NOT EXISTS (SELECT 1 FROM dlyndx WHERE VchCode = @nVchCode)
    RETURN -1
  SELECT @oldType = VchType, @posted = Posted, @oldDate = date FROM dlyndx WHERE VchCode = @nVchCode
  IF @posted <> 0
    RETURN -2
  IF @oldType <> @nVchType
    RETURN -3
  EXEC @ret = FZCheckBillDate @oldDate
  IF @ret = -5
    RETURN -5
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZDeleteDly') AND type = 'P')
  DROP PROCEDURE FZDeleteDly
GO
-- Deletes the rows of an unposted bill before they are written again:
-- 'bakdly' its ordinary rows with their colour/size rows and unique codes,
-- 'bakdlyorderdetail' (or 'bakdlyorder') its order rows with their
-- colour/size rows, 'DlyChecked' its stock-check rows. Code 0 (a new bill)
-- has nothing to delete. Returns 0; -1 an unknown table, -2 a posted bill,
-- -9 a database error.
CREATE PROCEDURE FZDeleteDly
  @szTableName varchar(50),
  @nVchCode    int
AS
  SET NOCOUNT ON
  IF @szTableName NOT IN ('bakdly', 'bakdlyorderdetail', 'bakdlyorder', 'DlyChecked')
    RETURN -1
  IF @nVchCode = 0
    RETURN 0
  IF EXISTS (SELECT 1 FROM dlyndx WHERE VchCode = @nVchCode AND Posted <> 0)
    RETURN -2
  IF @szTableName = 'bakdly'
  BEGIN
    DELETE FROM BakDlyDetaiL WHERE DlyOrder IN (SELECT dlyorder FROM bakdly WHERE vchcode = @nVchCode)
    IF @@ERROR <> 0 RETURN -9
    DELETE FROM ptypeUniqueCode WHERE vchcode = @nVchCode
    IF @@ERROR <> 0 RETURN -9
    DELETE FROM bakdly WHERE vchcode = @nVchCode
    IF @@ERROR <> 0 RETURN -9
  END
  ELSE IF @szTableName = 'DlyChecked'
  BEGIN
    DELETE FROM DlyChecked WHERE vchcode = @nVchCode
    IF @@ERROR <> 0 RETURN -9
  END
  ELSE
  BEGIN
    DELETE FROM bakdlyOrderDetaiL
     WHERE DlyOrder IN (SELECT dlyorder FROM bakdlyOrder WHERE vchcode = @nVchCode)
    IF @@ERROR <> 0 RETURN -9
    DELETE FROM bakdlyOrder WHERE vchcode = @nVchCode
    IF @@ERROR <> 0 RETURN -9
  END
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZPDNdxSet') AND type = 'P')
  DROP PROCEDURE FZPDNdxSet
GO
-- Header of a stock-check bill (voucher type 70): mode 'A' creates it, 'M'
-- updates bill @VchCode. Returns the bill code or a negative value.
CREATE PROCEDURE FZPDNdxSet
  @Mode     varchar(1),
  @Number   varchar(50),
  @KtypeId  varchar(25),
  @Date     varchar(10),
  @Draft    int,
  @InputNo  varchar(25),
  @Comment  varchar(255),
  @VchCode  int,
  @DTypeId  varchar(25),
  @ToDate   varchar(10),
  @EtypeId  varchar(25),
  @Xw_Vsf1  varchar(100),
  @Xw_Vsf2  varchar(100),
  @Xw_Vsf3  varchar(100),
  @Xw_Vsf4  varchar(100),
  @Xw_Vsf5  varchar(100)
AS
  SET NOCOUNT ON
  DECLARE @ret int, @billNo varchar(50), @code int
  IF @Mode NOT IN ('A', 'M')
    RETURN -3
  IF @Mode = 'M'
  BEGIN
    EXEC @ret = FZCheckBillUpdate @VchCode, 70
    IF @ret <> 0 RETURN @ret
  END
  EXEC @ret = FZCheckBillDate @Date
  IF @ret <> 0 RETURN @ret
  EXEC @ret = FZCheckBillBase '', @EtypeId, @KtypeId, ''
  IF @ret <> 0 RETURN @ret
  SET @code = CASE WHEN @Mode = 'M' THEN @VchCode ELSE 0 END
  SET @billNo = @Number
  EXEC @ret = FZCheckBillNumber @code, 70, @Date, @billNo OUTPUT
  IF @ret <> 0 RETURN @ret

  IF @Mode = 'A'
  BEGIN
    INSERT INTO dlyndx (date, Number, VchType, ktypeid, draft, InputNo, Comment, DTypeId, ToDate,
                        etypeid, Xw_Vsf1, Xw_Vsf2, Xw_Vsf3, Xw_Vsf4, Xw_Vsf5, InputTime)
    VALUES (@Date, @billNo, 70, isnull(@KtypeId, ''), isnull(@Draft, 1), isnull(@InputNo, ''),
            isnull(@Comment, ''), isnull(@DTypeId, ''), isnull(@ToDate, ''), isnull(@EtypeId, ''),
            isnull(@Xw_Vsf1, ''), isnull(@Xw_Vsf2, ''), isnull(@Xw_Vsf3, ''), isnull(@Xw_Vsf4, ''),
            isnull(@Xw_Vsf5, ''), getdate())
    IF @@ERROR <> 0 RETURN -9
    SELECT @code = SCOPE_IDENTITY()
    RETURN @code
  END

  UPDATE dlyndx
     SET date = @Date, Number = @billNo, ktypeid = isnull(@KtypeId, ''), draft = isnull(@Draft, 1),
         InputNo = isnull(@InputNo, ''), Comment = isnull(@Comment, ''),
         DTypeId = isnull(@DTypeId, ''), ToDate = isnull(@ToDate, ''), etypeid = isnull(@EtypeId, ''),
         Xw_Vsf1 = isnull(@Xw_Vsf1, ''), Xw_Vsf2 = isnull(@Xw_Vsf2, ''), Xw_Vsf3 = isnull(@Xw_Vsf3, ''),
         Xw_Vsf4 = isnull(@Xw_Vsf4, ''), Xw_Vsf5 = isnull(@Xw_Vsf5, '')
   WHERE VchCode = @VchCode
  IF @@ERROR <> 0 RETURN -9
  RETURN @VchCode
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZInsertOrderBill') AND type = 'P')
  DROP PROCEDURE FZInsertOrderBill
GO
-- Header of a new order (voucher types of bill kind 2). @VchCode is the code
-- the client had (ignored: the bill gets a new one). Returns the bill code or
-- a negative value.
CREATE PROCEDURE FZInsertOrderBill
  @VchCode      int,
  @Date         varchar(10),
  @Number       varchar(50),
  @VchType      int,
  @Summary      varchar(255),
  @Comment      varchar(255),
  @BtypeId      varchar(25),
  @EtypeId      varchar(25),
  @KtypeId      varchar(25),
  @KtypeId2     varchar(25),
  @IfCheck      varchar(25),
  @Checke       varchar(25),
  @InputNo      varchar(25),
  @ToDate       varchar(10),
  @DTypeId      varchar(25),
  @BranchId     varchar(25),
  @BranchId2    varchar(25),
  @SiteId       int,
  @IfAudit      int,
  @Xw_Vsf1      varchar(100),
  @Xw_Vsf2      varchar(100),
  @Xw_Vsf3      varchar(100),
  @Xw_Vsf4      varchar(100),
  @Xw_Vsf5      varchar(100),
  @PhId         int,
  @Subscription numeric(18,4)
AS
  SET NOCOUNT ON
  DECLARE @ret int, @billNo varchar(50), @code int
  IF NOT EXISTS (SELECT 1 FROM vchtype WHERE vchtype = @VchType AND BillKind = 2)
    RETURN -3
  EXEC @ret = FZCheckBillDate @Date
  IF @ret <> 0 RETURN @ret
  EXEC @ret = FZCheckBillBase @BtypeId, @EtypeId, @KtypeId, @KtypeId2
  IF @ret <> 0 RETURN @ret
  SET @billNo = @Number
  EXEC @ret = FZCheckBillNumber 0, @VchType, @Date, @billNo OUTPUT
  IF @ret <> 0 RETURN @ret

  INSERT INTO dlyndx (date, Number, VchType, Summary, Comment, btypeid, etypeid, ktypeid, ktypeid2,
                      ifcheck, checke, InputNo, ToDate, DTypeId, BranchId, BranchId2, SiteId,
                      ifaudit, Xw_Vsf1, Xw_Vsf2, Xw_Vsf3, Xw_Vsf4, Xw_Vsf5, phid, Subscription,
                      draft, InputTime)
  VALUES (@Date, @billNo, @VchType, isnull(@Summary, ''), isnull(@Comment, ''),
          isnull(@BtypeId, ''), isnull(@EtypeId, ''), isnull(@KtypeId, ''), isnull(@KtypeId2, ''),
          isnull(@IfCheck, ''), isnull(@Checke, ''), isnull(@InputNo, ''), isnull(@ToDate, ''),
          isnull(@DTypeId, ''), isnull(@BranchId, ''), isnull(@BranchId2, ''), isnull(@SiteId, 0),
          isnull(@IfAudit, 0), isnull(@Xw_Vsf1, ''), isnull(@Xw_Vsf2, ''), isnull(@Xw_Vsf3, ''),
          isnull(@Xw_Vsf4, ''), isnull(@Xw_Vsf5, ''), isnull(@PhId, 0), isnull(@Subscription, 0),
          1, getdate())
  IF @@ERROR <> 0 RETURN -9
  SELECT @code = SCOPE_IDENTITY()
  RETURN @code
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZUpdateOrderBill') AND type = 'P')
  DROP PROCEDURE FZUpdateOrderBill
GO
-- Header of an existing order, same arguments as FZInsertOrderBill; code 0
-- saves a new order.
CREATE PROCEDURE FZUpdateOrderBill
  @VchCode      int,
  @Date         varchar(10),
  @Number       varchar(50),
  @VchType      int,
  @Summary      varchar(255),
  @Comment      varchar(255),
  @BtypeId      varchar(25),
  @EtypeId      varchar(25),
  @KtypeId      varchar(25),
  @KtypeId2     varchar(25),
  @IfCheck      varchar(25),
  @Checke       varchar(25),
  @InputNo      varchar(25),
  @ToDate       varchar(10),
  @DTypeId      varchar(25),
  @BranchId     varchar(25),
  @BranchId2    varchar(25),
  @SiteId       int,
  @IfAudit      int,
  @Xw_Vsf1      varchar(100),
  @Xw_Vsf2      varchar(100),
  @Xw_Vsf3      varchar(100),
  @Xw_Vsf4      varchar(100),
  @Xw_Vsf5      varchar(100),
  @PhId         int,
  @Subscription numeric(18,4)
AS
  SET NOCOUNT ON
  DECLARE @ret int, @billNo varchar(50)
  IF @VchCode = 0
  BEGIN
    EXEC @ret = FZInsertOrderBill @VchCode, @Date, @Number, @VchType, @Summary, @Comment,
                                  @BtypeId, @EtypeId, @KtypeId, @KtypeId2, @IfCheck, @Checke,
                                  @InputNo, @ToDate, @DTypeId, @BranchId, @BranchId2, @SiteId,
                                  @IfAudit, @Xw_Vsf1, @Xw_Vsf2, @Xw_Vsf3, @Xw_Vsf4, @Xw_Vsf5,
                                  @PhId, @Subscription
    RETURN @ret
  END
  IF NOT EXISTS (SELECT 1 FROM vchtype WHERE vchtype = @VchType AND BillKind = 2)
    RETURN -3
  EXEC @ret = FZCheckBillUpdate @VchCode, @VchType
  IF @ret <> 0 RETURN @ret
  EXEC @ret = FZCheckBillDate @Date
  IF @ret <> 0 RETURN @ret
  EXEC @ret = FZCheckBillBase @BtypeId, @EtypeId, @KtypeId, @KtypeId2
  IF @ret <> 0 RETURN @ret
  SET @billNo = @Number
  EXEC @ret = FZCheckBillNumber @VchCode, @VchType, @Date, @billNo OUTPUT
  IF @ret <> 0 RETURN @ret

  UPDATE dlyndx
     SET date = @Date, Number = @billNo, Summary = isnull(@Summary, ''), Comment = isnull(@Comment, ''),
         btypeid = isnull(@BtypeId, ''), etypeid = isnull(@EtypeId, ''), ktypeid = isnull(@KtypeId, ''),
         ktypeid2 = isnull(@KtypeId2, ''), ifcheck = isnull(@IfCheck, ''), checke = isnull(@Checke, ''),
         InputNo = isnull(@InputNo, ''), ToDate = isnull(@ToDate, ''), DTypeId = isnull(@DTypeId, ''),
         BranchId = isnull(@BranchId, ''), BranchId2 = isnull(@BranchId2, ''), SiteId = isnull(@SiteId, 0),
         ifaudit = isnull(@IfAudit, 0), Xw_Vsf1 = isnull(@Xw_Vsf1, ''), Xw_Vsf2 = isnull(@Xw_Vsf2, ''),
         Xw_Vsf3 = isnull(@Xw_Vsf3, ''), Xw_Vsf4 = isnull(@Xw_Vsf4, ''), Xw_Vsf5 = isnull(@Xw_Vsf5, ''),
         phid = isnull(@PhId, 0), Subscription = isnull(@Subscription, 0)
   WHERE VchCode = @VchCode
  IF @@ERROR <> 0 RETURN -9
  RETURN @VchCode
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZInsertDlyNdxExpand') AND type = 'P')
  DROP PROCEDURE FZInsertDlyNdxExpand
GO
-- Header of a new ordinary bill (voucher types of bill kind 0 or 1).
-- @VchCode is the code the client had (ignored: the bill gets a new one).
-- Returns the bill code or a negative value.
CREATE PROCEDURE FZInsertDlyNdxExpand
  @VchCode         int,
  @Date            varchar(10),
  @Number          varchar(50),
  @VchType         int,
  @Summary         varchar(255),
  @Comment         varchar(255),
  @BtypeId         varchar(25),
  @EtypeId         varchar(25),
  @KtypeId         varchar(25),
  @KtypeId2        varchar(25),
  @IfCheck         varchar(25),
  @Checke          varchar(25),
  @SkipFlag        varchar(10),
  @InputNo         varchar(25),
  @Draft           int,
  @VIPCardID       int,
  @VIPDisCount     int,
  @BarterType      int,
  @DTypeId         varchar(25),
  @LimitTime       varchar(20),
  @InputNo1        varchar(25),
  @InputNo2        varchar(25),
  @InputNo3        varchar(25),
  @InputNo4        varchar(25),
  @InputNo5        varchar(25),
  @ZdDiscount      numeric(18,4),
  @ZdDiscountPrice numeric(18,4),
  @Preferential    numeric(18,4),
  @ATypeId         varchar(25),
  @ExpandId        varchar(25),
  @ATypeTotal      numeric(18,4),
  @IfOut           int,
  @BranchId        varchar(25),
  @BranchId2       varchar(25),
  @SiteId          int,
  @RetailBackFlag  int,
  @OrderList       varchar(255),
  @Qty             numeric(18,4),
  @Total           numeric(18,4),
  @Xw_Vsf1         varchar(100),
  @Xw_Vsf2         varchar(100),
  @Xw_Vsf3         varchar(100),
  @Xw_Vsf4         varchar(100),
  @Xw_Vsf5         varchar(100),
  @Account         varchar(50),
  @BackMoney       numeric(18,4),
  @PhId            int
AS
  SET NOCOUNT ON
  DECLARE @ret int, @billNo varchar(50), @code int
  IF NOT EXISTS (SELECT 1 FROM vchtype WHERE vchtype = @VchType AND BillKind IN (0, 1))
    RETURN -3
  EXEC @ret = FZCheckBillDate @Date
  IF @ret <> 0 RETURN @ret
  EXEC @ret = FZCheckBillBase @BtypeId, @EtypeId, @KtypeId, @KtypeId2
  IF @ret <> 0 RETURN @ret
  SET @billNo = @Number
  EXEC @ret = FZCheckBillNumber 0, @VchType, @Date, @billNo OUTPUT
  IF @ret <> 0 RETURN @ret

  INSERT INTO dlyndx (date, Number, VchType, Summary, Comment, btypeid, etypeid, ktypeid, ktypeid2,
                      ifcheck, checke, SkipFlag, InputNo, draft, VIPCardID, VIPDisCount, BarterType,
                      DTypeId, LimitTime, InputNo1, InputNo2, InputNo3, InputNo4, InputNo5,
                      zddiscount, zddiscountprice, preferential, ATypeId, ExpandId, ATypeTotal, ifout,
                      BranchId, BranchId2, SiteId, RetailBackFlag, OrderList, Qty, Total,
                      Xw_Vsf1, Xw_Vsf2, Xw_Vsf3, Xw_Vsf4, Xw_Vsf5, account, BackMoney, phid, InputTime)
  VALUES (@Date, @billNo, @VchType, isnull(@Summary, ''), isnull(@Comment, ''),
          isnull(@BtypeId, ''), isnull(@EtypeId, ''), isnull(@KtypeId, ''), isnull(@KtypeId2, ''),
          isnull(@IfCheck, ''), isnull(@Checke, ''), isnull(@SkipFlag, ''), isnull(@InputNo, ''),
          isnull(@Draft, 1), isnull(@VIPCardID, 0), isnull(@VIPDisCount, 0), isnull(@BarterType, 0),
          isnull(@DTypeId, ''), isnull(@LimitTime, ''), isnull(@InputNo1, ''), isnull(@InputNo2, ''),
          isnull(@InputNo3, ''), isnull(@InputNo4, ''), isnull(@InputNo5, ''),
          isnull(@ZdDiscount, 0), isnull(@ZdDiscountPrice, 0), isnull(@Preferential, 0),
          isnull(@ATypeId, ''), isnull(@ExpandId, ''), isnull(@ATypeTotal, 0), isnull(@IfOut, 0),
          isnull(@BranchId, ''), isnull(@BranchId2, ''), isnull(@SiteId, 0),
          isnull(@RetailBackFlag, 0), isnull(@OrderList, ''), isnull(@Qty, 0), isnull(@Total, 0),
          isnull(@Xw_Vsf1, ''), isnull(@Xw_Vsf2, ''), isnull(@Xw_Vsf3, ''), isnull(@Xw_Vsf4, ''),
          isnull(@Xw_Vsf5, ''), isnull(@Account, ''), isnull(@BackMoney, 0), isnull(@PhId, 0),
          getdate())
  IF @@ERROR <> 0 RETURN -9
  SELECT @code = SCOPE_IDENTITY()
  RETURN @code
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZUpdateDlyNdxExpand') AND type = 'P')
  DROP PROCEDURE FZUpdateDlyNdxExpand
GO
-- Header of an existing ordinary bill, same arguments as
-- FZInsertDlyNdxExpand; code 0 saves a new bill.
CREATE PROCEDURE FZUpdateDlyNdxExpand
  @VchCode         int,
  @Date            varchar(10),
  @Number          varchar(50),
  @VchType         int,
  @Summary         varchar(255),
  @Comment         varchar(255),
  @BtypeId         varchar(25),
  @EtypeId         varchar(25),
  @KtypeId         varchar(25),
  @KtypeId2        varchar(25),
  @IfCheck         varchar(25),
  @Checke          varchar(25),
  @SkipFlag        varchar(10),
  @InputNo         varchar(25),
  @Draft           int,
  @VIPCardID       int,
  @VIPDisCount     int,
  @BarterType      int,
  @DTypeId         varchar(25),
  @LimitTime       varchar(20),
  @InputNo1        varchar(25),
  @InputNo2        varchar(25),
  @InputNo3        varchar(25),
  @InputNo4        varchar(25),
  @InputNo5        varchar(25),
  @ZdDiscount      numeric(18,4),
  @ZdDiscountPrice numeric(18,4),
  @Preferential    numeric(18,4),
  @ATypeId         varchar(25),
  @ExpandId        varchar(25),
  @ATypeTotal      numeric(18,4),
  @IfOut           int,
  @BranchId        varchar(25),
  @BranchId2       varchar(25),
  @SiteId          int,
  @RetailBackFlag  int,
  @OrderList       varchar(255),
  @Qty             numeric(18,4),
  @Total           numeric(18,4),
  @Xw_Vsf1         varchar(100),
  @Xw_Vsf2         varchar(100),
  @Xw_Vsf3         varchar(100),
  @Xw_Vsf4         varchar(100),
  @Xw_Vsf5         varchar(100),
  @Account         varchar(50),
  @BackMoney       numeric(18,4),
  @PhId            int
AS
  SET NOCOUNT ON
  DECLARE @ret int, @billNo varchar(50)
  IF @VchCode = 0
  BEGIN
    EXEC @ret = FZInsertDlyNdxExpand @VchCode, @Date, @Number, @VchType, @Summary, @Comment,
                                     @BtypeId, @EtypeId, @KtypeId, @KtypeId2, @IfCheck, @Checke,
                                     @SkipFlag, @InputNo, @Draft, @VIPCardID, @VIPDisCount,
                                     @BarterType, @DTypeId, @LimitTime, @InputNo1, @InputNo2,
                                     @InputNo3, @InputNo4, @InputNo5, @ZdDiscount,
                                     @ZdDiscountPrice, @Preferential, @ATypeId, @ExpandId,
                                     @ATypeTotal, @IfOut, @BranchId, @BranchId2, @SiteId,
                                     @RetailBackFlag, @OrderList, @Qty, @Total, @Xw_Vsf1,
                                     @Xw_Vsf2, @Xw_Vsf3, @Xw_Vsf4, @Xw_Vsf5, @Account,
                                     @BackMoney, @PhId
    RETURN @ret
  END
  IF NOT EXISTS (SELECT 1 FROM vchtype WHERE vchtype = @VchType AND BillKind IN (0, 1))
    RETURN -3
  EXEC @ret = FZCheckBillUpdate @VchCode, @VchType
  IF @ret <> 0 RETURN @ret
  EXEC @ret = FZCheckBillDate @Date
  IF @ret <> 0 RETURN @ret
  EXEC @ret = FZCheckBillBase @BtypeId, @EtypeId, @KtypeId, @KtypeId2
  IF @ret <> 0 RETURN @ret
  SET @billNo = @Number
  EXEC @ret = FZCheckBillNumber @VchCode, @VchType, @Date, @billNo OUTPUT
  IF @ret <> 0 RETURN @ret

  UPDATE dlyndx
     SET date = @Date, Number = @billNo, Summary = isnull(@Summary, ''), Comment = isnull(@Comment, ''),
         btypeid = isnull(@BtypeId, ''), etypeid = isnull(@EtypeId, ''), ktypeid = isnull(@KtypeId, ''),
         ktypeid2 = isnull(@KtypeId2, ''), ifcheck = isnull(@IfCheck, ''), checke = isnull(@Checke, ''),
         SkipFlag = isnull(@SkipFlag, ''), InputNo = isnull(@InputNo, ''), draft = isnull(@Draft, 1),
         VIPCardID = isnull(@VIPCardID, 0), VIPDisCount = isnull(@VIPDisCount, 0),
         BarterType = isnull(@BarterType, 0), DTypeId = isnull(@DTypeId, ''),
         LimitTime = isnull(@LimitTime, ''), InputNo1 = isnull(@InputNo1, ''),
         InputNo2 = isnull(@InputNo2, ''), InputNo3 = isnull(@InputNo3, ''),
         InputNo4 = isnull(@InputNo4, ''), InputNo5 = isnull(@InputNo5, ''),
         zddiscount = isnull(@ZdDiscount, 0), zddiscountprice = isnull(@ZdDiscountPrice, 0),
         preferential = isnull(@Preferential, 0), ATypeId = isnull(@ATypeId, ''),
         ExpandId = isnull(@ExpandId, ''), ATypeTotal = isnull(@ATypeTotal, 0), ifout = isnull(@IfOut, 0),
         BranchId = isnull(@BranchId, ''), BranchId2 = isnull(@BranchId2, ''), SiteId = isnull(@SiteId, 0),
         RetailBackFlag = isnull(@RetailBackFlag, 0), OrderList = isnull(@OrderList, ''),
         Qty = isnull(@Qty, 0), Total = isnull(@Total, 0), Xw_Vsf1 = isnull(@Xw_Vsf1, ''),
         Xw_Vsf2 = isnull(@Xw_Vsf2, ''), Xw_Vsf3 = isnull(@Xw_Vsf3, ''), Xw_Vsf4 = isnull(@Xw_Vsf4, ''),
         Xw_Vsf5 = isnull(@Xw_Vsf5, ''), account = isnull(@Account, ''), BackMoney = isnull(@BackMoney, 0),
         phid = isnull(@PhId, 0)
   WHERE VchCode = @VchCode
  IF @@ERROR <> 0 RETURN -9
  RETURN @VchCode
GO
