-- Account set: operator login and look-ups of base records.

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('proc_CheckPassword') AND type = 'P')
  DROP PROCEDURE proc_CheckPassword
GO
-- Checks an operator's password digest (32 lower-case hex digits of the MD5
-- of the password's GBK bytes). Returns 1 when it matches the stored digest,
-- 0 when it does not (or no password has been set), -1 for an unknown
-- operator, -2 for a disabled one. A match records the login time.
CREATE PROCEDURE proc_CheckPassword
  @szOperatorID varchar(25),
  @szPassword   varchar(64)
AS
  SET NOCOUNT ON
  DECLARE @stored varchar(32), @disabled tinyint
  IF NOT EXISTS (SELECT 1 FROM LoginUser WHERE LoginName = @szOperatorID)
    RETURN -1
  SELECT @stored = Password, @disabled = Disabled FROM LoginUser WHERE LoginName = @szOperatorID
  IF @disabled <> 0
    RETURN -2
  -- datalength, not len: trailing blanks must not make a digest match.
  IF @stored IS NULL OR @szPassword IS NULL
     OR datalength(@stored) <> 32 OR datalength(@szPassword) <> 32
    RETURN 0
  IF lower(@stored) <> lower(@szPassword)
    RETURN 0
  UPDATE LoginUser SET LastLogin = getdate() WHERE LoginName = @szOperatorID
  RETURN 1
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('proc_ChangePassword') AND type = 'P')
  DROP PROCEDURE proc_ChangePassword
GO
-- Changes an operator's password: both digests as proc_CheckPassword takes
-- them. Returns 1 when changed; 0 when the old digest does not match (an
-- operator without a password cannot set one here); -1 unknown operator;
-- -3 a new digest that is not 32 hexadecimal digits.
CREATE PROCEDURE proc_ChangePassword
  @szOperatorID  varchar(25),
  @szOldPassword varchar(64),
  @szNewPassword varchar(64)
AS
  SET NOCOUNT ON
  DECLARE @check int
  IF NOT EXISTS (SELECT 1 FROM LoginUser WHERE LoginName = @szOperatorID)
    RETURN -1
  IF @szNewPassword IS NULL OR datalength(@szNewPassword) <> 32
     OR @szNewPassword LIKE '%[^0-9a-fA-F]%'
    RETURN -3
  EXEC @check = proc_CheckPassword @szOperatorID, @szOldPassword
  IF @check <> 1
    RETURN 0
  UPDATE LoginUser SET Password = lower(@szNewPassword) WHERE LoginName = @szOperatorID
  IF @@ERROR <> 0
    RETURN -9
  RETURN 1
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_base_getfullnamebyid') AND type = 'P')
  DROP PROCEDURE p_base_getfullnamebyid
GO
-- One parameter per kind of base record: each that holds an identifier comes
-- back holding that record's full name (empty text when there is no such
-- record); empty ones stay empty.
CREATE PROCEDURE p_base_getfullnamebyid
  @atypeid varchar(66) = '' OUTPUT,
  @btypeid varchar(66) = '' OUTPUT,
  @dtypeid varchar(66) = '' OUTPUT,
  @etypeid varchar(66) = '' OUTPUT,
  @ktypeid varchar(66) = '' OUTPUT,
  @ptypeid varchar(66) = '' OUTPUT,
  @colorid varchar(66) = '' OUTPUT,
  @sizeid  varchar(66) = '' OUTPUT
AS
  SET NOCOUNT ON
  DECLARE @name varchar(66)
  IF isnull(@atypeid, '') <> ''
  BEGIN
    SET @name = ''
    SELECT @name = FullName FROM atype WHERE typeId = @atypeid
    SET @atypeid = @name
  END
  IF isnull(@btypeid, '') <> ''
  BEGIN
    SET @name = ''
    SELECT @name = FullName FROM btype WHERE typeId = @btypeid
    SET @btypeid = @name
  END
  IF isnull(@dtypeid, '') <> ''
  BEGIN
    SET @name = ''
    SELECT @name = FullName FROM dtype WHERE typeId = @dtypeid
    SET @dtypeid = @name
  END
  IF isnull(@etypeid, '') <> ''
  BEGIN
    SET @name = ''
    SELECT @name = FullName FROM etype WHERE typeId = @etypeid
    SET @etypeid = @name
  END
  IF isnull(@ktypeid, '') <> ''
  BEGIN
    SET @name = ''
    SELECT @name = FullName FROM ktype WHERE typeId = @ktypeid
    SET @ktypeid = @name
  END
  IF isnull(@ptypeid, '') <> ''
  BEGIN
    SET @name = ''
    SELECT @name = FullName FROM ptype WHERE typeId = @ptypeid
    SET @ptypeid = @name
  END
  IF isnull(@colorid, '') <> ''
  BEGIN
    SET @name = ''
    IF isnumeric(@colorid) = 1 AND @colorid NOT LIKE '%[^0-9]%'
      SELECT @name = FullName FROM ColorType WHERE ColorId = convert(int, @colorid)
    SET @colorid = @name
  END
  IF isnull(@sizeid, '') <> ''
  BEGIN
    SET @name = ''
    IF isnumeric(@sizeid) = 1 AND @sizeid NOT LIKE '%[^0-9]%'
      SELECT @name = FullName FROM SizeType WHERE SizeId = convert(int, @sizeid)
    SET @sizeid = @name
  END
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_cw_getatypeid') AND type = 'P')
  DROP PROCEDURE p_cw_getatypeid
GO
-- The identifier of a fixed account by its number (1 cash, 2 bank,
-- 3 receivable, 4 payable, 5 stock, 6 sales income, 7 cost of sales,
-- 8 stock gains and losses, 9 selling expenses, 10 paid-in capital,
-- 11 profit carried forward). -1 and empty text for an unknown number.
CREATE PROCEDURE p_cw_getatypeid
  @atypeidno int,
  @atypeid   varchar(25) OUTPUT
AS
  SET NOCOUNT ON
  SET @atypeid = ''
  SELECT @atypeid = typeId FROM atype WHERE SysNo = @atypeidno AND deleted = 0
  IF @atypeid = ''
    RETURN -1
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('F_GetBasicFullName') AND type = 'P')
  DROP PROCEDURE F_GetBasicFullName
GO
-- Full names of an account, a product, a unit, an employee and a warehouse,
-- as one row. The return value tells which of the given (non-empty)
-- identifiers have no record: 1 account, 2 product, 4 unit, 8 employee,
-- 16 warehouse added up; 0 when all are found.
CREATE PROCEDURE F_GetBasicFullName
  @szatypeid varchar(25),
  @szptypeid varchar(25),
  @szbtypeid varchar(25),
  @szetypeid varchar(25),
  @szktypeid varchar(25)
AS
  SET NOCOUNT ON
  DECLARE @a varchar(66), @p varchar(66), @b varchar(66), @e varchar(66), @k varchar(66),
          @missing int
  SELECT @a = '', @p = '', @b = '', @e = '', @k = '', @missing = 0
  IF isnull(@szatypeid, '') <> ''
  BEGIN
    SELECT @a = FullName FROM atype WHERE typeId = @szatypeid
    IF @@ROWCOUNT = 0 SET @missing = @missing + 1
  END
  IF isnull(@szptypeid, '') <> ''
  BEGIN
    SELECT @p = FullName FROM ptype WHERE typeId = @szptypeid
    IF @@ROWCOUNT = 0 SET @missing = @missing + 2
  END
  IF isnull(@szbtypeid, '') <> ''
  BEGIN
    SELECT @b = FullName FROM btype WHERE typeId = @szbtypeid
    IF @@ROWCOUNT = 0 SET @missing = @missing + 4
  END
  IF isnull(@szetypeid, '') <> ''
  BEGIN
    SELECT @e = FullName FROM etype WHERE typeId = @szetypeid
    IF @@ROWCOUNT = 0 SET @missing = @missing + 8
  END
  IF isnull(@szktypeid, '') <> ''
  BEGIN
    SELECT @k = FullName FROM ktype WHERE typeId = @szktypeid
    IF @@ROWCOUNT = 0 SET @missing = @missing + 16
  END
  SELECT @a AS AFullName, @p AS PFullName, @b AS BFullName, @e AS EFullName, @k AS KFullName
  RETURN @missing
GO
