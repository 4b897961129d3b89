-- Account set: system values, conditions, texts, client lists, the
-- connection self-test and the text runner of the provider path.

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('GetSysValue') AND type = 'P')
  DROP PROCEDURE GetSysValue
GO
-- The value of a named setting. An unknown name leaves @szReturn as the
-- caller set it and returns -1.
CREATE PROCEDURE GetSysValue
  @szName   varchar(50),
  @szReturn varchar(255) OUTPUT
AS
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM SysData WHERE Name = @szName)
    RETURN -1
  SELECT @szReturn = Value FROM SysData WHERE Name = @szName
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('SetSysValue') AND type = 'P')
  DROP PROCEDURE SetSysValue
GO
-- Stores a named setting, creating it when new. A NULL value is stored as
-- empty text; an empty name is refused with -1.
CREATE PROCEDURE SetSysValue
  @szName  varchar(50),
  @szValue varchar(255)
AS
  SET NOCOUNT ON
  IF @szName IS NULL OR ltrim(@szName) = ''
    RETURN -1
  IF EXISTS (SELECT 1 FROM SysData WHERE Name = @szName)
    UPDATE SysData SET Value = isnull(@szValue, '') WHERE Name = @szName
  ELSE
    INSERT INTO SysData (Name, Value) VALUES (@szName, isnull(@szValue, ''))
  IF @@ERROR <> 0
    RETURN -9
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_gbl_CheckSysCon') AND type = 'P')
  DROP PROCEDURE p_gbl_CheckSysCon
GO
-- @bStat 1 when the numbered condition holds, 0 when it does not or is
-- unknown.
CREATE PROCEDURE p_gbl_CheckSysCon
  @nSysCon int,
  @bStat   tinyint OUTPUT
AS
  SET NOCOUNT ON
  SET @bStat = 0
  SELECT @bStat = Stat FROM SysCon WHERE ConNo = @nSysCon
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_gbl_GetStringsByID') AND type = 'P')
  DROP PROCEDURE p_gbl_GetStringsByID
GO
-- A text by number: the asked version's own text, else the shared one
-- (version 0). Unknown numbers leave @strings as passed and return -1.
CREATE PROCEDURE p_gbl_GetStringsByID
  @Version  int,
  @stringno int,
  @strings  varchar(255) OUTPUT
AS
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM SysStrings WHERE StringNo = @stringno AND Version IN (0, @Version))
    RETURN -1
  SELECT @strings = Strings FROM SysStrings WHERE StringNo = @stringno AND Version = 0
  SELECT @strings = Strings FROM SysStrings WHERE StringNo = @stringno AND Version = @Version
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_gbl_GetMessageByID') AND type = 'P')
  DROP PROCEDURE p_gbl_GetMessageByID
GO
-- A message by number, chosen by version as the texts are.
CREATE PROCEDURE p_gbl_GetMessageByID
  @Version   int,
  @MessageNo int,
  @messages  varchar(255) OUTPUT
AS
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM SysMessages WHERE MessageNo = @MessageNo AND Version IN (0, @Version))
    RETURN -1
  SELECT @messages = Messages FROM SysMessages WHERE MessageNo = @MessageNo AND Version = 0
  SELECT @messages = Messages FROM SysMessages WHERE MessageNo = @MessageNo AND Version = @Version
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_gbl_GetAllStrings') AND type = 'P')
  DROP PROCEDURE p_gbl_GetAllStrings
GO
-- Every text of a version (its own ones over the shared ones), by number.
CREATE PROCEDURE p_gbl_GetAllStrings
  @Version int
AS
  SET NOCOUNT ON
  SELECT s.StringNo, s.Strings
    FROM SysStrings s
   WHERE s.Version = @Version
      OR (s.Version = 0
          AND NOT EXISTS (SELECT 1 FROM SysStrings v
                           WHERE v.Version = @Version AND v.StringNo = s.StringNo))
   ORDER BY s.StringNo
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_gbl_GetAllButtonType') AND type = 'P')
  DROP PROCEDURE p_gbl_GetAllButtonType
GO
-- The tool-bar buttons of a version, by number.
CREATE PROCEDURE p_gbl_GetAllButtonType
  @Version int
AS
  SET NOCOUNT ON
  SELECT b.ButtonNo, b.ButtonName, b.Caption, b.Hint, b.ImageIndex, b.ShortCut, b.Visible
    FROM ButtonType b
   WHERE b.Version = @Version
      OR (b.Version = 0
          AND NOT EXISTS (SELECT 1 FROM ButtonType v
                           WHERE v.Version = @Version AND v.ButtonNo = b.ButtonNo))
   ORDER BY b.ButtonNo
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('FZGetAllDataType') AND type = 'P')
  DROP PROCEDURE FZGetAllDataType
GO
-- The kinds of base data of a version, by number.
CREATE PROCEDURE FZGetAllDataType
  @Version int
AS
  SET NOCOUNT ON
  SELECT d.TypeNo, d.TypeName, d.TableName, d.KeyField, d.NameField, d.IsTree
    FROM DataType d
   WHERE d.Version = @Version
      OR (d.Version = 0
          AND NOT EXISTS (SELECT 1 FROM DataType v
                           WHERE v.Version = @Version AND v.TypeNo = d.TypeNo))
   ORDER BY d.TypeNo
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('P_GBL_GetColName') AND type = 'P')
  DROP PROCEDURE P_GBL_GetColName
GO
-- The visible grid columns of a form as lines "ColName=Caption" (CR LF
-- between lines) in column order; a form without columns gives empty text
-- and -1.
CREATE PROCEDURE P_GBL_GetColName
  @FormName varchar(50),
  @Value    varchar(8000) OUTPUT
AS
  SET NOCOUNT ON
  DECLARE @i int, @name varchar(50), @caption varchar(50), @text varchar(8000)
  SET @text = ''
  SELECT @i = min(ColIndex) FROM FormColName WHERE FormName = @FormName AND Visible = 1
  WHILE @i IS NOT NULL
  BEGIN
    SELECT @name = ColName, @caption = Caption
      FROM FormColName WHERE FormName = @FormName AND ColIndex = @i
    IF datalength(@text) > 0
      SET @text = @text + char(13) + char(10)
    SET @text = @text + @name + '=' + @caption
    SELECT @i = min(ColIndex) FROM FormColName
     WHERE FormName = @FormName AND Visible = 1 AND ColIndex > @i
  END
  SET @Value = @text
  IF datalength(@text) = 0
    RETURN -1
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('p_Test') AND type = 'P')
  DROP PROCEDURE p_Test
GO
-- Self-test of a connection to the account set: one row per kind of base
-- data with its number of records, and in @total the sum of those numbers.
CREATE PROCEDURE p_Test
  @total decimal(18,4) OUTPUT
AS
  SET NOCOUNT ON
  CREATE TABLE #FZTestCount (
    Ordinal     int          NOT NULL,
    TableName   varchar(50)  NOT NULL,
    Caption     varchar(50)  NOT NULL,
    RecordCount int          NOT NULL
  )
  INSERT INTO #FZTestCount SELECT 1, 'ptype', '商品', count(*) FROM ptype WHERE deleted = 0
  INSERT INTO #FZTestCount SELECT 2, 'btype', '往来单位', count(*) FROM btype WHERE deleted = 0
  INSERT INTO #FZTestCount SELECT 3, 'ktype', '仓库', count(*) FROM ktype WHERE deleted = 0
  INSERT INTO #FZTestCount SELECT 4, 'etype', '职员', count(*) FROM etype WHERE deleted = 0
  INSERT INTO #FZTestCount SELECT 5, 'atype', '会计科目', count(*) FROM atype WHERE deleted = 0
  INSERT INTO #FZTestCount SELECT 6, 'VIPCards', '会员卡', count(*) FROM VIPCards
  INSERT INTO #FZTestCount SELECT 7, 'dlyndx', '单据', count(*) FROM dlyndx
  SELECT @total = sum(RecordCount) FROM #FZTestCount
  SELECT TableName, Caption, RecordCount FROM #FZTestCount ORDER BY Ordinal
  DROP TABLE #FZTestCount
  RETURN 0
GO

IF EXISTS (SELECT 1 FROM sysobjects WHERE id = object_id('ExecSQL') AND type = 'P')
  DROP PROCEDURE ExecSQL
GO
-- Runs a client's SQL text and passes its results on. The server's provider
-- path sends the text; the caller is trusted as for every SQL it sends.
CREATE PROCEDURE ExecSQL
  @szSQL varchar(8000)
AS
  EXEC (@szSQL)
  RETURN 0
GO
